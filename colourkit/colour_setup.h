// The little of a DOS colour toolkit that the entry program relies on: a
// set-up with normal and highlight colours, which makes the normal colours
// the console's current ones. The toolkit changes nothing else: nothing
// reads the highlight colours, and the cursor it would put back at the end
// is put back by the terminal's restore.
#pragma once

void SetUpColours(int normalForeground, int normalBackground, int highlightForeground, int highlightBackground);
