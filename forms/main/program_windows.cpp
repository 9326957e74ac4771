#include "forms/main/program_windows.h"

#include <QCheckBox>

ProgramWindows::ProgramWindows()
{
    Form2 = &form2;
    AboutBox = &aboutBox;
    Form4 = &form4;
    Danger = &danger;
    // The settings dialog's OK saves the main window's retry switch too.
    form2.RetryState = [this] { return form1.CheckBox2->isChecked(); };
}

ProgramWindows::~ProgramWindows()
{
    Form2 = nullptr;
    AboutBox = nullptr;
    Form4 = nullptr;
    Danger = nullptr;
}
