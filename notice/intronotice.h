// INTRONOTICE: shows the new user who introduced this copy and asks them to
// thank that person, waits for a key without taking it, and writes the
// introducer file back. Runs on a started console; ends the program.
#pragma once

[[noreturn]] void IntroNotice();
