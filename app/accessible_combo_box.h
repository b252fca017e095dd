// What a screen reader hears of the window's drop-down lists. On Linux the toolkit gives a
// drop-down list its current entry as its name ("38400", "presentation"), leaving the name to a
// label relation that a list without a caption lacks; here the name is the list's own accessible
// name or its caption label's text, and the entry its value.
#pragma once

namespace nodeterm {

// Makes the window's drop-down lists (TComboBox, TComComboBox) speak so; once per process is
// enough, more calls change nothing.
void InstallAccessibleComboBoxes();

}  // namespace nodeterm
