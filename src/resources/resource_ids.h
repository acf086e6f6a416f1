// Resource identifiers shared by the resource scripts and the code that
// loads them (plain defines: windres reads this file too).
#pragma once

// The main window's class icon, also the program file's first icon.
#define IDI_TWYNDOR 1501
#define IDI_TWYNINST 1501
