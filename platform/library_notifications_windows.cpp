// What a DLL the program maps itself hears, as a DLL Windows loaded hears
// it from the system's loader: its start (TLS callbacks, then its entry
// point), every thread started and ended after it, and the process's end.
// Part of the runtime stubs, which carry no C++ library.
#include "../executables/pe_loader.hpp"
#include "carried_library_windows.hpp"

#include <windows.h>

#include <cstdlib>

namespace platform {

namespace {

// The mapped libraries whose entry point has started them, last first.
// Each hears of every thread started and ended after it, and at the
// process's end gets DLL_PROCESS_DETACH, as the system's loader tells the
// DLLs it loaded, so that their C runtime runs their destructors and
// flushes what they buffered. Only ever grows at its head (a thread
// starting meanwhile sees the list before or after) until the process ends.
Library* started_libraries;

struct CallbackCall {
    void* image;
    DWORD reason;
};

bool call_tls_callback(void* context, std::uint64_t address)
{
    auto* call = static_cast<CallbackCall*>(context);
    auto callback = reinterpret_cast<PIMAGE_TLS_CALLBACK>(static_cast<std::uintptr_t>(address));
    callback(call->image, call->reason, nullptr);
    return true;
}

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// Tells a mapped library of a thread or of the process: attaching, its TLS
// callbacks and then its entry point; detaching, the other way round, as
// the system's loader does (lpReserved non-null: the process is ending).
void notify(Library* library, DWORD reason, LPVOID reserved)
{
    const pe::Headers& h = library->headers;
    CallbackCall call{library->image, reason};
    bool attach = reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH;
    if (attach)
        pe::visit_tls_callbacks({library->image, h.size_of_image}, h,
                                reinterpret_cast<std::uintptr_t>(library->image), call_tls_callback, &call);
    if (h.entry_point != 0) {
        auto entry = reinterpret_cast<EntryPoint>(library->image + h.entry_point);
        entry(reinterpret_cast<HINSTANCE>(library->image), reason, reserved);
    }
    if (!attach)
        pe::visit_tls_callbacks({library->image, h.size_of_image}, h,
                                reinterpret_cast<std::uintptr_t>(library->image), call_tls_callback, &call);
}

Library* first_started()
{
    return __atomic_load_n(&started_libraries, __ATOMIC_ACQUIRE);
}

// A thread starting hears from the libraries in the order they started.
void attach_thread(Library* library)
{
    if (library == nullptr)
        return;
    attach_thread(library->started_before);
    notify(library, DLL_THREAD_ATTACH, nullptr);
}

// Tells the mapped libraries, last started first, that the process ends.
void detach_libraries()
{
    while (Library* library = first_started()) {
        started_libraries = library->started_before;
        notify(library, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
    }
}

// The program's TLS callback: Windows calls it for every thread that starts
// or ends, and it passes each on to the mapped libraries, as Windows passes
// them to the DLLs it loaded. The process's end reaches them through the C
// runtime's exit (std::atexit), or here when the process ends without it
// (ExitProcess called directly) where Windows calls this for that too.
void NTAPI pass_on_notification(PVOID, DWORD reason, PVOID)
{
    switch (reason) {
    case DLL_THREAD_ATTACH:
        attach_thread(first_started());
        break;
    case DLL_THREAD_DETACH:
        for (Library* library = first_started(); library != nullptr; library = library->started_before)
            notify(library, DLL_THREAD_DETACH, nullptr);
        break;
    case DLL_PROCESS_DETACH:
        detach_libraries();
        break;
    default:
        break;
    }
}

}  // namespace

// The program's TLS callback, after the C runtime's own.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK zemblor_pass_on_notification =
    pass_on_notification;

StartStatus start_library(Library* library)
{
    std::uint8_t* image = library->image;
    const pe::Headers& h = library->headers;
    CallbackCall attach{image, DLL_PROCESS_ATTACH};
    if (pe::visit_tls_callbacks({image, h.size_of_image}, h, reinterpret_cast<std::uintptr_t>(image),
                                call_tls_callback, &attach) != pe::LoadStatus::ok)
        return StartStatus::bad_tls;
    if (h.entry_point != 0) {
        auto entry = reinterpret_cast<EntryPoint>(image + h.entry_point);
        if (!entry(reinterpret_cast<HINSTANCE>(image), DLL_PROCESS_ATTACH, nullptr))
            return StartStatus::refused;
    }
    static bool detach_at_exit = false;
    if (!detach_at_exit)
        detach_at_exit = std::atexit(detach_libraries) == 0;
    library->started_before = started_libraries;
    __atomic_store_n(&started_libraries, library, __ATOMIC_RELEASE);
    return StartStatus::started;
}

}  // namespace platform
