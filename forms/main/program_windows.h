#pragma once
// The program's five windows, created in the program's fixed order (the main window first)
// and living together until the program ends. The program entry and the start-up benchmark
// both build them through this.
#include "forms/about/about_box.h"
#include "forms/danger/danger_dialog.h"
#include "forms/describe/description_editor.h"
#include "forms/main/main_window.h"
#include "forms/settings/settings_dialog.h"

struct ProgramWindows {
    ProgramWindows();
    ~ProgramWindows();

    TForm1 form1;
    TForm2 form2;
    TAboutBox aboutBox;
    TForm4 form4;
    TDanger danger;
};
