// The main window of nodeterm.
#pragma once
