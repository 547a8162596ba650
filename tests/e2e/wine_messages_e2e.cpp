// How the harness tells Wine's own failures from the program's, and what it
// does when Wine cannot start a process.
#include "harness.hpp"

// Each case gives the whole error text, the part that must stay the program's, the part taken as
// Wine's, and whether Wine's part means no process started.
TEST(WineMessages, SplitFromTheProgramsOutputAndClassified)
{
    struct Case {
        const char* what;
        Bytes err;
        Bytes program;
        Bytes wine;
        // True only for the cases whose Wine part is usd or kernel32; a missing DLL or a crash is
        // Wine's text yet no start-up failure.
        bool failed_to_start;
    };
    // Written before the process has a thread: no thread id in front.
    const Bytes usd = "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user "
                      "data: c0000018\n";
    const Bytes kernel32 = "wine: could not load kernel32.dll, status c0000135\n";
    // Unlike usd, this line has two hex ids before its class, while the case "dead:beef:err" shows
    // hex digits and colons alone keep a line the program's.
    const Bytes missing_dll = "0020:0024:err:module:import_dll Library lua51.dll (which is needed "
                              "by L\"Z:\\\\tmp\\\\app.exe\") not found\n";
    const Bytes crash = "wine: Unhandled page fault on read access to 00000000 at address "
                        "6A2C1F3E (thread 0024), starting debugger...\n";
    // The program's lines keep their CR LF while Wine's end in a bare LF, and a last line with no
    // line end stays whole with the program.
    const Case cases[] = {
        {"the program's text only", "main.lua:1: boom\r\nstack traceback:\r\n",
         "main.lua:1: boom\r\nstack traceback:\r\n", "", false},
        {"no output at all", "", "", "", false},
        {"the shared user data not mapped", usd, "", usd, true},
        {"kernel32 not loaded", kernel32, "", kernel32, true},
        {"Wine's lines among the program's", "first\r\n" + missing_dll + "second", "first\r\nsecond",
         missing_dll, false},
        {"a crash of the program is no start-up failure", "partial\r\n" + crash, "partial\r\n", crash,
         false},
        {"hex digits and colons of the program's own", "dead:beef:err\r\n0024:\r\n",
         "dead:beef:err\r\n0024:\r\n", "", false},
        {"words like Wine's classes in the program's text", "err: no file\r\nfixme: later: now\r\n",
         "err: no file\r\nfixme: later: now\r\n", "", false},
        {"the emulator on a crashed process of Wine's",
         "out\r\nqemu: uncaught target signal 11 (Segmentation fault) - core dumped\n",
         "out\r\n", "qemu: uncaught target signal 11 (Segmentation fault) - core dumped\n", false},
        {"a last line without a line end", "Error in error handling !\r", "Error in error handling !\r",
         "", false},
    };
    for (const Case& c : cases) {
        Bytes program, wine;
        split_wine_lines(c.err, program, wine);
        EXPECT_EQ(program, c.program) << c.what;
        EXPECT_EQ(wine, c.wine) << c.what;
        // The start-up failure is judged from Wine's part alone, so the program's own "err:" text
        // cannot set it.
        EXPECT_EQ(wine_failed_to_start(wine), c.failed_to_start) << c.what;
    }
}

class WineStart : public E2E {};

TEST_F(WineStart, AProcessWineCannotStartIsReportedAsWinesFailure)
{
    SKIP_ON_LINUX("Wine runs only the Windows programs");
    // Wine refuses to load kernel32.dll, so no process starts: the run is
    // made twice, then reported with what Wine said.
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    // A failure made on purpose is none of the suite's notes on Wine.
    struct HideNotes {
        // The value is copied into kept because the pointer from getenv need not stay valid after
        // unsetenv.
        const char* notes = std::getenv("ZEMBLOR_WINE_NOTES");
        std::string kept = notes ? notes : "";
        HideNotes() { unsetenv("ZEMBLOR_WINE_NOTES"); }
        ~HideNotes()
        {
            // Put back only when set before, so a variable that was absent stays absent.
            if (notes)
                setenv("ZEMBLOR_WINE_NOTES", kept.c_str(), 1);
        }
    } hide_notes;
    RunOptions options;
    // Appended to the caller's own overrides so they still apply; "kernel32=d" keeps Wine from
    // loading kernel32.dll.
    options.env["WINEDLLOVERRIDES"] = std::string(overrides ? overrides : "") + ";kernel32=d";
    try {
        zemblor({"-v"}, options);
        // Reached only when zemblor returns normally; any other exception type leaves the test
        // uncaught.
        ADD_FAILURE() << "no WineFailure";
    } catch (const WineFailure& failure) {
        std::string what = failure.what();
        EXPECT_NE(what.find("(twice); Wine said:\nwine: could not load kernel32.dll"), std::string::npos)
            << what;
        // The second run's text must follow "and then:", so both runs' output is reported.
        EXPECT_NE(what.find("and then:\nwine: could not load kernel32.dll"), std::string::npos) << what;
    }
}
