// CREDITME: the user enters their name, address and phone as the
// introducing user, reviews them and confirms, and the record goes to the
// introducer file. Runs on a started console; ends the program.
#pragma once

[[noreturn]] void CreditMe();
