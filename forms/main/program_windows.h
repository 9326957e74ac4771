#pragma once
// The program's five windows, created in the program's fixed order (the main window first)
// and living together until the program ends, with the services they all use and what the main
// window works on: the queue, the server memory and the transport choice. The program entry, the
// benchmarks and the window tests build them through this, each handing the transport choice
// (the program's real transports, or a test's fake).
#include "core/queue/upload_queue.h"
#include "core/run/server_memory.h"
#include "core/run/transport_for.h"
#include "forms/about/about_box.h"
#include "forms/common/program_services.h"
#include "forms/danger/danger_dialog.h"
#include "forms/describe/description_editor.h"
#include "forms/main/main_window.h"
#include "forms/settings/settings_dialog.h"

namespace forms {

// The real services: the working directory now as the start directory, the system's temporary
// folder, the platform's password protector, the system sound, the desktop, the program's open
// dialog and the error box.
ProgramServices processServices();

} // namespace forms

struct ProgramWindows {
    ProgramWindows(ProgramServices services, TransportFor transportFor);
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    // First: the windows keep a reference to these.
    const ProgramServices services;
    UploadQueue queue;
    ServerMemory servers;
    TForm1 form1;
    TForm2 form2;
    TAboutBox aboutBox;
    TForm4 form4;
    TDanger danger;
};
