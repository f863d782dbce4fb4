// The Windows programs' window, driven from outside as a user would drive it: the real
// program runs as a process, and the test types into its controls, presses its buttons and
// reads and closes its boxes and dialogs through messages. The rules behind the buttons are
// tested in window_logic_test; these tests show that the Win32 wiring reaches them.
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <oleacc.h>
#include <shlobj.h>

#include "engine/platform/windows_text.hpp"
#include "frontends/accessible_names_win32.hpp"
#include "frontends/converter_window_win32.hpp"
#include "tests/test_support.hpp"

using namespace quorvane;
using quorvane::testing::process_result;
using quorvane::testing::read_file;
using quorvane::testing::running_process;
using quorvane::testing::wait_until;
using quorvane::testing::write_file;

namespace {

// In seconds, as wait_until takes it. The Win32 waits take milliseconds, so they are given
// PATIENCE_S * 1000 = 30000.
constexpr double PATIENCE_S = 30;  // Wine starts slowly on a busy machine
constexpr int BOX_TEXT = 0xFFFF;   // the message box's text control
constexpr int FILTER_LIST = 0x470;  // the file dialogs' file-type list (cmb1)
constexpr int FILE_NAME = 0x47C;    // the file dialogs' file-name box (cmb13)

// One record under the two heading lines, so a conversion reports "Wrote 1 rows". Its MAC begins
// with 00:1a:2b, the one vendor in the cache that SetUp writes, and later tests cut the text at
// "00:1a" to get a survey without records.
const std::string SURVEY =
    "WigleWifi-1.6,appRelease=2.70\r\n"
    "MAC,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,"
    "AccuracyMeters,RCOIs,MfgrId,Type\r\n"
    "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,2437,-61,47.6,-122.3,54.2,3.9,,,WIFI\r\n";

// Messages are used because GetWindowText does not fetch the text of a control in another process,
// while the system carries WM_GETTEXT across. The time limit of 5 seconds and SMTO_ABORTIFHUNG
// keep a hung window from holding up the test.
std::string text_of(HWND window) {
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
  // WM_GETTEXTLENGTH leaves out the closing null but WM_GETTEXT counts it in the buffer size. For
  // "Log" the length is 3, the buffer 4 and the copied count 3.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000, &copied);
  // Cuts off the null, and any room left over if the text was shorter than announced; otherwise
  // comparisons with plain strings would fail.
  text.resize(copied);
  return utf8_of_utf16(text);
}

std::string class_of(HWND window) {
  // Zeroed, so a failed call gives an empty name. A class name longer than 63 characters comes
  // back cut.
  char name[64] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

// The visible top-level window of `process` (0: of any) with that class and title.
HWND find_window(DWORD process, const std::string& window_class, const std::string& title) {
  // The callback must convert to a plain function pointer and so can capture nothing; its inputs
  // and its result travel in this struct through LPARAM. The references stay valid because
  // EnumWindows returns before find_window does.
  struct search {
    DWORD process;
    const std::string& window_class;
    const std::string& title;
    HWND found;
  } s{process, window_class, title, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        // The order of the tests matters: text_of sends messages to the window and may wait for
        // it, so it comes last and is asked only of visible windows of the right process and
        // class.
        if ((s.process && owner != s.process) || !::IsWindowVisible(window) || class_of(window) != s.window_class || text_of(window) != s.title)
          return TRUE;
        s.found = window;
        // Ends the enumeration at the first match. If two windows share class and title, the
        // caller gets whichever is enumerated first.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

struct box {
  std::string text;
  // Kept apart from the text, so that a box that did not come can be told from one with an empty
  // text.
  bool found = false;
};

// What a screen reader hears as a control's name: its client object's get_accName.
struct heard {
  HRESULT answer = E_FAIL;  // of AccessibleObjectFromWindow, else of get_accName
  std::string name;
};

// Asks the control's client object for its own name and gives back both the answer code and the
// name. An empty name with a success code means that the object has none.
heard name_heard(HWND control) {
  heard h;
  IAccessible* object = nullptr;
  // __uuidof: mingw-w64's oleacc and uuid libraries both define IID_IAccessible.
  h.answer = ::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible), reinterpret_cast<void**>(&object));
  if (FAILED(h.answer)) return h;
  // CHILDID_SELF in a VT_I4 variant asks for the name of the object itself rather than of one of
  // its children.
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  h.answer = object->get_accName(self, &name);
  // A BSTR stores its length, which SysStringLen reads. The pointer may be null when there is no
  // name, hence the check; SysFreeString below accepts null.
  if (name) h.name = utf8_of_utf16(std::wstring_view(name, ::SysStringLen(name)));
  ::SysFreeString(name);
  // Gives back the reference that AccessibleObjectFromWindow handed over.
  object->Release();
  return h;
}

// How this system's annotation service answers a name, tried on a window of the test's own.
HRESULT annotation_answer() {
  // The annotation service is a COM object, so this thread needs COM first. S_FALSE, for a thread
  // already initialized, also counts as success and also has to be balanced by CoUninitialize; a
  // failure must not be.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Without WS_VISIBLE the window stays hidden, which is enough to hang a name on.
  HWND scratch = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  accessible_names names;
  const HRESULT answer = set_accessible_name(names, scratch, "scratch");
  // Before the window is destroyed and before CoUninitialize, since `names` holds a pointer to a
  // COM service.
  clear_accessible_names(names);
  ::DestroyWindow(scratch);
  if (SUCCEEDED(com)) ::CoUninitialize();
  return answer;
}

// Each test gets its own program folder and working folder. Most tests call open() and leave the
// ending to TearDown; those that start the program with arguments close its box and wait for the
// process themselves.
class win32_window : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programs are copied so that the vendor cache beside them is the test's own and can be
    // replaced without touching the build tree.
    for (const char* exe : {"quorvane.exe", "quorvane-window.exe"})
      std::filesystem::copy_file(std::filesystem::path(BUILD_DIR) / exe, app / exe);
    // A single vendor, for the prefix 001A2B of SURVEY's record. Finding ",Ayecom" in an output
    // therefore shows that this cache was read.
    write_file(app / "oui_cache.csv", "Assignment,Organization Name\n001A2B,Ayecom\n");
    write_file(work / "scan.csv", SURVEY);
  }
  void TearDown() override {
    // Some tests start no program, such as the one that reads the resources.
    if (!program.handle) return;
    // Posted rather than sent, so a program that no longer answers cannot block the test here.
    // `window` is null when a test did not use open().
    if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
    // A program that does not end within 30 seconds is ended with status 99, so the test fails on
    // the status below instead of hanging.
    if (::WaitForSingleObject(program.handle, static_cast<DWORD>(PATIENCE_S * 1000)) != WAIT_OBJECT_0)
      ::TerminateProcess(program.handle, 99);
    EXPECT_EQ(quorvane::testing::wait_process(program).status, 0);
  }

  // Starts the program with `work` as its current folder, so that relative names such as scan.csv
  // mean files there, then polls until its main window is visible.
  void open(const std::string& exe = "quorvane-window.exe") {
    program = quorvane::testing::start_process(app / exe, {(app / exe).string()}, work.path);
    // The console program's window belongs to the windowed program, which it starts.
    const DWORD owner = exe == "quorvane.exe" ? 0 : program.id;
    // The condition stores what it finds in `window`, which is thus set as soon as the wait
    // succeeds and stays null if it does not.
    ASSERT_TRUE(wait_until([&] { return (window = find_window(owner, "QuorvaneConverterWindow", "Quorvane")) != nullptr; }, PATIENCE_S));
  }
  HWND item(int id) const { return ::GetDlgItem(window, id); }
  // WM_SETTEXT replaces the whole text of the field. It is sent, not posted, because the converted
  // string lives only until the call returns.
  void type(int id, const std::string& text) const {
    ::SendMessageW(item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(utf16_of(text).c_str()));
  }
  std::string text(int id) const { return text_of(item(id)); }
  // The control that has the keyboard focus in the program's window.
  HWND focus() const {
    // GetFocus sees only the calling thread's own focus; GetGUIThreadInfo can ask about a thread
    // of another process. It needs cbSize filled in, and the zeroed struct gives a null focus if
    // the call fails.
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &thread);
    return thread.hwndFocus;
  }
  // Presses a button without waiting for what it starts, which may be a modal box.
  void press(int id) const { ::PostMessageW(item(id), BM_CLICK, 0, 0); }

  // Waits for the dialog or box titled `title`, reads it with `look`, then closes it.
  template <typename Look>
  bool answer(const std::string& title, Look look, int button = IDOK) {
    HWND dialog = nullptr;
    // #32770 is the system's window class for dialogs, which message boxes and the file dialogs
    // share, so the title has to tell them apart.
    if (!wait_until([&] { return (dialog = find_window(program.id, "#32770", title)) != nullptr; }, PATIENCE_S)) return false;
    look(dialog);
    ::PostMessageW(dialog, WM_COMMAND, button, 0);
    // Waiting for the end matters when the same title comes twice in a row: the next search could
    // otherwise find the old box.
    return wait_until([&] { return !::IsWindow(dialog); }, PATIENCE_S);
  }
  // Closes with OK. The text is kept even if the box then fails to close, but `found` is false in
  // that case.
  box close_box(const std::string& title) {
    box b;
    b.found = answer(title, [&](HWND dialog) { b.text = text_of(::GetDlgItem(dialog, BOX_TEXT)); });
    return b;
  }
  // Only text ended by a line break counts as a line. "a\r\nb\r\n" gives "a" from 0 to 1, goes on
  // at 3, gives "b" and stops at 6, the end; an empty log gives no lines.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    const std::string log = text(ID_LOG);
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = log.find("\r\n", at);
      if (end == std::string::npos) break;
      lines.push_back(log.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  // The programs and their cache live apart from `work`, the current folder of the process, so a
  // relative name in a test refers to the surveys and outputs alone.
  quorvane::testing::temp_dir app;
  quorvane::testing::temp_dir work;
  running_process program;
  // Null until open() finds the window; TearDown then has nothing to send a close to.
  HWND window = nullptr;
};

}  // namespace

TEST_F(win32_window, opens_at_its_size_and_converts_through_its_controls_twice) {
  open();
  // 560 by 320 at 96 DPI, and as much more at a higher one (scripts/test-windows runs this
  // case at 144 DPI too), with the controls inside the window.
  const int dpi = static_cast<int>(::GetDpiForWindow(window));
  RECT client{};
  ::GetClientRect(window, &client);
  // At 96 DPI this is 560; at 144 DPI it is 560 * 144 / 96 = 840, and the height 320 becomes 480.
  EXPECT_EQ(client.right, MulDiv(560, dpi, 96)) << dpi << " DPI";
  EXPECT_EQ(client.bottom, MulDiv(320, dpi, 96)) << dpi << " DPI";
  // GetWindowRect answers in screen coordinates. A RECT is laid out as two POINTs, so mapping two
  // points turns it into client coordinates that can be compared with `client`.
  RECT browse{}, log{};
  ::GetWindowRect(item(ID_BROWSE_OUTPUT), &browse);
  ::GetWindowRect(item(ID_LOG), &log);
  ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&browse), 2);
  ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&log), 2);
  EXPECT_LE(browse.right, client.right);
  // The log keeps a margin of 10 at 96 DPI, 15 at 144, to the right and bottom edges.
  EXPECT_EQ(client.right - log.right, MulDiv(10, dpi, 96));
  EXPECT_EQ(client.bottom - log.bottom, MulDiv(10, dpi, 96));

  // The blanks around the name are deliberate: the run can succeed only if the program drops them.
  type(ID_INPUT, "  scan.csv ");
  type(ID_OUTPUT, "sheet.csv");
  const std::string done = "Done. Wrote 1 rows to sheet.csv";
  // The second run finds sheet.csv already there. An earlier result has to be replaced without
  // complaint, unlike the surveys and other files that later tests use as outputs.
  for (int run = 1; run <= 2; ++run) {
    press(ID_CONVERT);
    const box success = close_box("Success");
    ASSERT_TRUE(success.found);
    EXPECT_EQ(success.text, done);
  }
  // The log grows from run to run instead of starting afresh, and the vendor list is reported for
  // each run.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Loading OUI vendor database...", done, "Loading OUI vendor database...", done}));
  EXPECT_NE(read_file(work / "sheet.csv").find(",Ayecom"), std::string::npos);

  type(ID_INPUT, "missing.csv");
  press(ID_CONVERT);
  const box failure = close_box("Conversion failed");
  EXPECT_EQ(failure.text, "Input file not found: missing.csv");
  // The log repeats the text of the box with "Error: " in front.
  EXPECT_EQ(log_lines().back(), "Error: Input file not found: missing.csv");
}

TEST_F(win32_window, another_survey_as_the_output_is_refused_as_any_failure) {
  // The output already exists and is itself a survey, the case in which a mix-up of the two fields
  // would destroy data.
  write_file(work / "second.csv", SURVEY);
  open();
  type(ID_INPUT, "scan.csv");
  type(ID_OUTPUT, "second.csv");
  press(ID_CONVERT);
  const std::string refusal = "Output file is a WiGLE survey and was not replaced: second.csv";
  const box failure = close_box("Conversion failed");
  ASSERT_TRUE(failure.found);
  EXPECT_EQ(failure.text, refusal);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Loading OUI vendor database...", "Error: " + refusal}));
  // Compared whole, since a refusal that came after the file was opened for writing would already
  // have emptied it.
  EXPECT_EQ(read_file(work / "second.csv"), SURVEY);
}

TEST_F(win32_window, a_file_of_no_csv_text_as_the_output_is_refused_as_any_failure) {
  // Just the beginning of a KML document, left unclosed; it is compared byte for byte at the end.
  const std::string kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">";
  write_file(work / "WigleWifi_1.kml", kml);
  open();
  type(ID_INPUT, "scan.csv");
  type(ID_OUTPUT, "WigleWifi_1.kml");
  press(ID_CONVERT);
  const std::string refusal = "Output file is not a CSV file and was not replaced: WigleWifi_1.kml";
  const box failure = close_box("Conversion failed");
  ASSERT_TRUE(failure.found);
  EXPECT_EQ(failure.text, refusal);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Loading OUI vendor database...", "Error: " + refusal}));
  EXPECT_EQ(read_file(work / "WigleWifi_1.kml"), kml);
}

TEST_F(win32_window, the_sample_converts_through_the_window_to_the_same_bytes_as_the_command_line) {
  // The build tree's seed cache is the real IEEE list, so the vendors are filled in.
  const std::filesystem::path seed = std::filesystem::path(BUILD_DIR) / "oui_cache.csv";
  // Without a seed the small cache from SetUp stays. Both runs below use the same `app` folder and
  // so the same vendors, and the comparison holds either way.
  if (std::filesystem::exists(seed)) std::filesystem::copy_file(seed, app / "oui_cache.csv", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(std::filesystem::path(SOURCE_DIR) / "samples/sample_survey.csv", work / "survey.csv");
  open();
  // Full paths here and relative names on the command line below: the way a file is named must not
  // show in the output.
  type(ID_INPUT, (work / "survey.csv").string());
  type(ID_OUTPUT, (work / "window.csv").string());
  press(ID_CONVERT);
  // The box comes when the run is over, so window.csv is complete before it is read.
  ASSERT_TRUE(close_box("Success").found);
  const process_result r = quorvane::testing::run_process(app / "quorvane.exe", {"quorvane.exe", "survey.csv", "console.csv"}, work.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "window.csv"), read_file(work / "console.csv"));
}

TEST_F(win32_window, empty_fields_bring_their_warnings_and_enter_presses_convert) {
  // Here and in the tests below, keys are posted rather than sent: a posted key passes through the
  // program's message loop, where Enter and Tab can be acted on, while a sent one would go
  // straight to the control.
  open();
  ::PostMessageW(item(ID_INPUT), WM_KEYDOWN, VK_RETURN, 1);
  // Both fields are empty at this point, so this also shows that the input is asked for first.
  EXPECT_EQ(close_box("No input").text, "Please select an input WiGLE CSV file.");
  type(ID_INPUT, "scan.csv");
  press(ID_CONVERT);
  EXPECT_EQ(close_box("No output").text, "Please choose an output file.");
  // The warnings come before any run starts and leave the log untouched.
  EXPECT_EQ(text(ID_LOG), "");
}

TEST_F(win32_window, enter_on_a_focused_button_presses_it) {
  open();
  // The window can be visible before the focus has settled, and a key posted too early would go to
  // the wrong place.
  ASSERT_TRUE(wait_until([&] { return focus() == item(ID_INPUT); }, PATIENCE_S));
  for (int next : {ID_BROWSE_INPUT, ID_OUTPUT, ID_BROWSE_OUTPUT}) {
    ::PostMessageW(focus(), WM_KEYDOWN, VK_TAB, 1);
    // Asserted, because the next key goes to whatever has the focus; after a wrong stop the Enter
    // below would prove nothing.
    ASSERT_TRUE(wait_until([&] { return focus() == item(next); }, PATIENCE_S)) << "to control " << next;
  }
  ::PostMessageW(focus(), WM_KEYDOWN, VK_RETURN, 1);
  // The save dialog is the proof. Had Enter pressed Convert instead, the empty fields would have
  // brought the "No input" box.
  EXPECT_TRUE(answer("Save converted CSV as", [](HWND) {}, IDCANCEL));
}

TEST_F(win32_window, cannot_be_made_smaller_than_its_controls_need) {
  open();
  ::SetWindowPos(window, nullptr, 0, 0, 100, 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // SetWindowPos on another thread's window returns after the window has handled the change, so
  // the size can be read at once.
  RECT client{};
  ::GetClientRect(window, &client);
  // The 100 asked for covers the whole window with its frame; a client area wider than that shows
  // that the program raised the size.
  EXPECT_GT(client.right, 100);
  for (int id : {ID_INPUT_LABEL, ID_INPUT, ID_BROWSE_INPUT, ID_OUTPUT_LABEL, ID_OUTPUT, ID_BROWSE_OUTPUT, ID_CONVERT, ID_LOG}) {
    RECT area{};
    ::GetWindowRect(item(id), &area);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&area), 2);
    // Checked against the client area the window really got, so the test does not depend on what
    // the smallest size is.
    EXPECT_TRUE(area.left >= 0 && area.top >= 0 && area.right <= client.right && area.bottom <= client.bottom) << "control " << id;
    EXPECT_GT(area.bottom - area.top, 0) << "control " << id;
  }
}

TEST_F(win32_window, a_close_during_a_run_waits_for_the_run_and_its_box) {
  open();
  type(ID_INPUT, "scan.csv");
  type(ID_OUTPUT, "sheet.csv");
  press(ID_CONVERT);
  // The box is looked up by hand because answer() would close it, and here the window must be
  // asked to close while the box is still open.
  HWND box = nullptr;
  ASSERT_TRUE(wait_until([&] { return (box = find_window(program.id, "#32770", "Success")) != nullptr; }, PATIENCE_S));
  // Handled by the box's own loop; the window stays until the box is closed.
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, static_cast<UINT>(PATIENCE_S * 1000), &ignored);
  // Both must still be there: closing the window now would take the box away before the user has
  // read it.
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_TRUE(::IsWindow(box));
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  // No second WM_CLOSE is sent; the window has to remember the first and act on it once the box is
  // gone.
  EXPECT_TRUE(wait_until([&] { return !::IsWindow(window); }, PATIENCE_S));
  EXPECT_NE(read_file(work / "sheet.csv").find(",Ayecom"), std::string::npos);
}

TEST_F(win32_window, tab_moves_through_the_controls_in_reading_order) {
  open();
  ASSERT_TRUE(wait_until([&] { return focus() == item(ID_INPUT); }, PATIENCE_S));
  // The last step returns to the input field, so the order is a ring. It also shows that the log
  // is a stop and that Tab leads out of it again.
  for (int next : {ID_BROWSE_INPUT, ID_OUTPUT, ID_BROWSE_OUTPUT, ID_CONVERT, ID_LOG, ID_INPUT}) {
    ::PostMessageW(focus(), WM_KEYDOWN, VK_TAB, 1);
    EXPECT_TRUE(wait_until([&] { return focus() == item(next); }, PATIENCE_S)) << "to control " << next;
  }
}

TEST_F(win32_window, dialogs_show_their_titles_and_filters_and_cancel_changes_nothing) {
  open();
  // Two different texts, so that a change to either field, or a swap, would be seen after the
  // cancel.
  type(ID_INPUT, "a.csv");
  type(ID_OUTPUT, "b.csv");
  for (auto [button, title] : {std::pair{ID_BROWSE_INPUT, "Select WiGLE CSV"}, std::pair{ID_BROWSE_OUTPUT, "Save converted CSV as"}}) {
    press(button);
    std::vector<std::string> filters;
    EXPECT_TRUE(answer(
        title,
        [&](HWND dialog) {
          HWND list = ::GetDlgItem(dialog, FILTER_LIST);
          const auto count = ::SendMessageW(list, CB_GETCOUNT, 0, 0);
          // If the list cannot be read, the count is 0 or negative, the loop does not run and the
          // empty `filters` fails the comparison below.
          for (LRESULT i = 0; i < count; ++i) {
            // CB_GETLBTEXT takes no buffer size, so the array has to be longer than any filter
            // name; the longest expected one has 26 characters.
            wchar_t name[256] = {};
            ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
            filters.push_back(utf8_of_utf16(name));
          }
        },
        IDCANCEL))
        << title;
    EXPECT_EQ(filters, (std::vector<std::string>{"CSV files (*.csv;*.csv.gz)", "All files (*.*)"})) << title;
    EXPECT_EQ(text(ID_INPUT), "a.csv");
    EXPECT_EQ(text(ID_OUTPUT), "b.csv");
  }
}

TEST_F(win32_window, a_file_picked_in_the_open_dialog_sets_the_default_output) {
  open();
  // Already filled in, to show that picking an input replaces an output typed earlier.
  type(ID_OUTPUT, "typed.csv");
  press(ID_BROWSE_INPUT);
  const std::filesystem::path survey = work / "scan.csv";
  EXPECT_TRUE(answer("Select WiGLE CSV", [&](HWND dialog) {
    ::SendMessageW(::GetDlgItem(dialog, FILE_NAME), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(survey.wstring().c_str()));
  }));
  // The dialog disappears before the program has put the picked name into its field, hence another
  // wait.
  EXPECT_TRUE(wait_until([&] { return text(ID_INPUT) == survey.string(); }, PATIENCE_S)) << text(ID_INPUT);
  EXPECT_EQ(text(ID_OUTPUT), (work / "scan_converted.csv").string());
}

TEST_F(win32_window, the_save_dialog_asks_before_an_existing_file_is_picked) {
  open();
  type(ID_OUTPUT, "b.csv");
  press(ID_BROWSE_OUTPUT);
  const std::filesystem::path existing = work / "scan.csv";
  HWND dialog = nullptr;
  // Handled without answer(), since the dialog has to stay open while a second box appears over
  // it.
  ASSERT_TRUE(wait_until([&] { return (dialog = find_window(program.id, "#32770", "Save converted CSV as")) != nullptr; }, PATIENCE_S));
  ::SendMessageW(::GetDlgItem(dialog, FILE_NAME), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(existing.wstring().c_str()));
  ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  // The question comes in a box of its own, over the dialog; No keeps the dialog open.
  HWND question = nullptr;
  // The question has the same class and title as the dialog, so the search may return either. Only
  // a handle different from the dialog's is the new box.
  ASSERT_TRUE(wait_until([&] {
    question = find_window(program.id, "#32770", "Save converted CSV as");
    return question && question != dialog;
  }, PATIENCE_S));
  // A box with only an OK button, or the file dialog itself, would have no such button.
  EXPECT_NE(::GetDlgItem(question, IDYES), nullptr);  // a question: replace it or not
  EXPECT_FALSE(text_of(::GetDlgItem(question, BOX_TEXT)).empty());
  ::PostMessageW(question, WM_COMMAND, IDNO, 0);
  EXPECT_TRUE(wait_until([&] { return !::IsWindow(question); }, PATIENCE_S));
  ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(wait_until([&] { return !::IsWindow(dialog); }, PATIENCE_S));
  // After No and then Cancel the earlier text must remain: naming the file in the dialog was not
  // yet picking it.
  EXPECT_EQ(text(ID_OUTPUT), "b.csv");
}

namespace {

// A drop of `files` at `where` in the window's client area, as the shell makes it; the window
// frees it.
HGLOBAL make_drop(const std::vector<std::wstring>& files, POINT where) {
  // The list a drop carries: each name ends with a null and one more null ends the list. For "a"
  // and "bc" that makes 2 + 3 + 1 = 6 characters, or 12 bytes after the header.
  std::wstring list;
  for (const std::wstring& file : files) list += file + L'\0';
  list += L'\0';
  // GMEM_ZEROINIT also clears fNC, which marks the drop point as client coordinates, the kind the
  // tests pass in.
  HGLOBAL drop = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(::GlobalLock(drop));
  // The offset in bytes from the start of the block to the names, which therefore have to be
  // copied right behind the header.
  header->pFiles = sizeof(DROPFILES);
  header->pt = where;
  // Says that the names are UTF-16; otherwise they would be read as ANSI text.
  header->fWide = TRUE;
  std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(header + 1));
  ::GlobalUnlock(drop);
  return drop;
}

}  // namespace

// Dropping needs the window in this process: a drop's file list is memory of the receiver's.
TEST(win32_window_here, dropped_files_set_the_field_they_land_on) {
  const std::wstring dropped = L"C:\\surveys\\walk \u00e9t\u00e9.csv";
  const std::wstring sheet = L"C:\\sheets\\sheet.csv";
  const std::wstring compressed = L"C:\\surveys\\WigleWifi_20260408161721.csv.gz";  // as the app keeps it
  // A folder that really exists, since the program can tell a folder from a file only by looking
  // at the disk.
  const std::wstring folder = std::filesystem::temp_directory_path().wstring();
  struct fields {
    std::string input, output, log;
  };
  // Filled while the window lives and checked after run_converter_window has returned, when the
  // controls are gone.
  std::vector<fields> seen;
  const int status = run_converter_window([&](HWND window) {
    const auto look = [&] {
      seen.push_back({text_of(::GetDlgItem(window, ID_INPUT)), text_of(::GetDlgItem(window, ID_OUTPUT)), text_of(::GetDlgItem(window, ID_LOG))});
    };
    RECT output{};
    ::GetWindowRect(::GetDlgItem(window, ID_OUTPUT), &output);
    ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&output), 2);
    // The middle of the output field, far enough from its edges for the drop to count as on it.
    const POINT on_output{(output.left + output.right) / 2, (output.top + output.bottom) / 2};
    const POINT elsewhere{20, 200};
    ::SetWindowTextW(::GetDlgItem(window, ID_OUTPUT), L"typed.csv");
    // The drops build on each other: each finds the fields and the log as the one before left
    // them. The third, a folder, is therefore expected to leave the first drop's input in place.
    for (const auto& [files, where] : {std::pair{std::vector{dropped}, elsewhere}, std::pair{std::vector{sheet}, on_output},
                                       std::pair{std::vector{folder}, elsewhere}, std::pair{std::vector{sheet, dropped}, elsewhere},
                                       std::pair{std::vector{compressed}, elsewhere}}) {
      ::SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(files, where)), 0);
      look();
    }
    ::DestroyWindow(window);
  });
  EXPECT_EQ(status, 0);
  // Asserted, because the lines below index up to seen[4].
  ASSERT_EQ(seen.size(), 5u);
  const std::string walk = "C:\\surveys\\walk \u00e9t\u00e9.csv";
  EXPECT_EQ(seen[0].input, walk);
  // The typed output gives way to the default beside the dropped survey: the name without .csv,
  // with _converted.csv added.
  EXPECT_EQ(seen[0].output, "C:\\surveys\\walk \u00e9t\u00e9_converted.csv");
  EXPECT_EQ(seen[1].input, walk);  // on the output field: the output only
  EXPECT_EQ(seen[1].output, "C:\\sheets\\sheet.csv");
  const std::string refused = "Not taken: " + utf8_of_utf16(folder) + " is a folder; drop a survey file.\r\n";
  EXPECT_EQ(seen[2].input, walk);
  EXPECT_EQ(seen[2].log, refused);
  EXPECT_EQ(seen[3].input, "C:\\sheets\\sheet.csv");
  // These two paths are not files the test has made, and the first just fills the field. The next
  // test drops two real surveys, and there both are converted.
  EXPECT_EQ(seen[3].log, refused + "Only the first of the 2 dropped files was taken: C:\\sheets\\sheet.csv\r\n");
  EXPECT_EQ(seen[4].input, "C:\\surveys\\WigleWifi_20260408161721.csv.gz");
  // Only .gz counts as the extension here: "X.csv.gz" loses it and becomes "X.csv_converted.csv".
  EXPECT_EQ(seen[4].output, "C:\\surveys\\WigleWifi_20260408161721.csv_converted.csv");
}

TEST(win32_window_here, several_dropped_surveys_are_each_converted_with_one_box) {
  // The vendors come from the seed cache beside this program, where its window looks.
  quorvane::testing::temp_dir work;
  write_file(work / "scan.csv", SURVEY);
  write_file(work / "WigleWifi_1.csv.gz", quorvane::testing::gzip_of(SURVEY));
  const std::vector<std::wstring> files = {(work / "scan.csv").wstring(), (work / "WigleWifi_1.csv.gz").wstring()};
  const std::string first = (work / "scan_converted.csv").string(), second = (work / "WigleWifi_1.csv_converted.csv").string();
  // Written by the answering thread and read only after join(), so no lock is needed.
  std::string log, box_title, box_text;
  bool second_drop_answered = false, open_while_box_shown = false;
  bool closed_after = false;
  const int status = run_converter_window([&](HWND window) {
    // The box is modal, in this thread: answered from another, whatever its title. Meanwhile a
    // second drop is not taken, and a close waits for the box.
    std::thread answer([&] {
      HWND box = nullptr;
      const auto found = [&](const char* title) { return (box = find_window(::GetCurrentProcessId(), "#32770", title)) != nullptr; };
      // A failure box is accepted too, so that a failed run is closed and reported by its text
      // instead of leaving the modal box open and the window's thread stuck.
      if (!wait_until([&] { return found("Success") || found("Conversion failed"); }, PATIENCE_S)) return;
      box_title = text_of(box);
      box_text = text_of(::GetDlgItem(box, BOX_TEXT));
      DWORD_PTR ignored = 0;
      // The result is nonzero only if the window handled the message within 5 seconds. If it
      // started a second conversion or box inside the handler, the call would run out of time.
      second_drop_answered = ::SendMessageTimeoutW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(files, POINT{20, 200})), 0,
                                                   SMTO_NORMAL, 5000, &ignored) != 0;
      // Read after the second drop and before OK, so that lines added by a drop wrongly taken
      // would show up in the comparison.
      log = text_of(::GetDlgItem(window, ID_LOG));
      ::SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, &ignored);
      open_while_box_shown = ::IsWindow(window);
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    ::SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(make_drop(files, POINT{20, 200})), 0);
    // The thread uses variables of this function and must be done before they are read or go out
    // of scope.
    answer.join();
    // Evaluated after the box is closed, when the WM_CLOSE sent meanwhile should have taken
    // effect. If it has not, the next line ends the window so that run_converter_window can
    // return.
    closed_after = !::IsWindow(window);
    if (!closed_after) ::DestroyWindow(window);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(box_title, "Success");
  EXPECT_EQ(box_text, "Converted 2 of 2 surveys.");
  // The vendor line comes once for both surveys: the list is loaded for the whole drop, not for
  // each file.
  EXPECT_EQ(log, "Loading OUI vendor database...\r\nDone. Wrote 1 rows to " + first + "\r\nDone. Wrote 1 rows to " + second + "\r\n");
  EXPECT_TRUE(second_drop_answered);  // at once, not taken
  EXPECT_TRUE(open_while_box_shown);
  EXPECT_TRUE(closed_after);
  EXPECT_TRUE(std::filesystem::exists(work / "WigleWifi_1.csv_converted.csv"));
}

TEST(win32_window_here, opens_with_the_focus_in_the_input_field) {
  HWND focus = nullptr, input = nullptr;
  EXPECT_EQ(run_converter_window([&](HWND window) {
              focus = ::GetFocus();  // this is the window's thread
              input = ::GetDlgItem(window, ID_INPUT);
              ::DestroyWindow(window);
            }),
            0);
  // Without this check two null handles would compare equal below and the test would pass without
  // a field.
  EXPECT_NE(input, nullptr);
  EXPECT_EQ(focus, input);
}

// The names are read as a screen reader reads them, from the window in this process, where the
// test can also ask this system's annotation service how it answers: Wine's takes no names.
TEST(win32_window_here, screen_readers_hear_each_control_by_its_name) {
  const struct {
    int id;
    std::string name;
    // What the system says itself where it takes no names: the label before a field names it.
    std::optional<std::string> system_name;
  } controls[] = {
      {ID_INPUT, "Input WiGLE CSV", "Input WiGLE CSV:"},
      {ID_BROWSE_INPUT, "Browse for the input file", std::nullopt},
      {ID_OUTPUT, "Output CSV", "Output CSV:"},
      {ID_BROWSE_OUTPUT, "Browse for the output file", std::nullopt},
      {ID_CONVERT, "Convert", "Convert"},
      {ID_LOG, "Log", std::nullopt},
  };
  std::vector<heard> names;
  EXPECT_EQ(run_converter_window([&](HWND window) {
              // Asked while the window still exists and in the order of the table, so names[i]
              // belongs to controls[i].
              for (const auto& c : controls) names.push_back(name_heard(::GetDlgItem(window, c.id)));
              ::DestroyWindow(window);
            }),
            0);
  ASSERT_EQ(names.size(), std::size(controls));

  const HRESULT annotation = annotation_answer();
  std::string heard_instead;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(controls[i].name);
    EXPECT_EQ(names[i].answer, S_OK);
    // Any answer other than E_NOTIMPL, errors included, holds the program to its own names. Only a
    // system without the feature is let off.
    if (annotation != E_NOTIMPL) {
      EXPECT_EQ(names[i].name, controls[i].name);
    } else {
      // The Browse buttons and the log have no entry here, so what the system says for them is
      // only reported, not checked.
      if (controls[i].system_name) EXPECT_EQ(names[i].name, *controls[i].system_name);
      heard_instead += (heard_instead.empty() ? "" : ", ") + controls[i].name + " as '" + names[i].name + "'";
    }
  }
  if (annotation == E_NOTIMPL)
    GTEST_SKIP() << "this oleacc takes no names (SetHwndPropStr: E_NOTIMPL); heard: " << heard_instead;
}

// The names through the same calls as the window's, on a button of the test's own.
TEST(win32_accessible_names, a_name_given_is_heard_until_it_is_taken_back) {
  HWND button = ::CreateWindowExW(0, L"BUTTON", L"Browse...", WS_POPUP | BS_PUSHBUTTON, 0, 0, 80, 24, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  accessible_names names;
  // Naming, hearing, taking back and hearing again have to keep this order; the results are
  // compared only after the cleanup, so a failed check cannot leave the button or COM behind.
  const HRESULT given = set_accessible_name(names, button, "Browse for the input file");
  const heard with_name = name_heard(button);
  clear_accessible_names(names);
  const heard after = name_heard(button);
  ::DestroyWindow(button);
  if (SUCCEEDED(com)) ::CoUninitialize();

  EXPECT_EQ(names.services, nullptr);  // let go
  EXPECT_TRUE(names.named.empty());
  // With the given name gone the system falls back on the button's caption, which was chosen to
  // differ from that name.
  EXPECT_EQ(after.name, "Browse...");
  if (given == E_NOTIMPL) {
    EXPECT_EQ(with_name.name, "Browse...");  // a failed name leaves the system's
    GTEST_SKIP() << "this oleacc takes no names: SetHwndPropStr answers E_NOTIMPL, and the button stays 'Browse...'";
  }
  EXPECT_EQ(given, S_OK);
  EXPECT_EQ(with_name.name, "Browse for the input file");
}

TEST_F(win32_window, the_log_box_takes_what_a_resize_gives_and_the_rows_keep_their_place) {
  open();
  const auto rect_of = [&](int id) {
    RECT r{};
    ::GetWindowRect(item(id), &r);
    return r;
  };
  // Screen coordinates: sizes and distances between controls are compared below, not positions, so
  // it does not matter where the window stands.
  const RECT input = rect_of(ID_INPUT), log = rect_of(ID_LOG);
  RECT frame{};
  ::GetWindowRect(window, &frame);
  ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + 200, frame.bottom - frame.top + 150, SWP_NOMOVE | SWP_NOZORDER);
  const RECT bigger_input = rect_of(ID_INPUT), bigger_log = rect_of(ID_LOG);
  EXPECT_EQ(bigger_input.bottom - bigger_input.top, input.bottom - input.top);
  EXPECT_EQ(bigger_input.right - bigger_input.left, input.right - input.left);
  // The distance from the input field down to the log is unchanged, so the rows between them have
  // not spread.
  EXPECT_EQ(bigger_log.top - bigger_input.top, log.top - input.top);
  // The log gains exactly the 200 and 150 added to the window. These are real pixels, so the
  // numbers hold at any DPI.
  EXPECT_EQ(bigger_log.right - bigger_log.left, log.right - log.left + 200);
  EXPECT_EQ(bigger_log.bottom - bigger_log.top, log.bottom - log.top + 150);
}

TEST_F(win32_window, the_console_program_opens_the_window_too_and_waits_for_it) {
  open("quorvane.exe");
  EXPECT_EQ(text(ID_CONVERT), "Convert");
  // WAIT_TIMEOUT means that the process was still running after half a second with the window
  // open.
  EXPECT_EQ(::WaitForSingleObject(program.handle, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  // TearDown closes the window; then the console program ends with status 0.
}

TEST_F(win32_window, the_windowed_program_with_an_argument_converts_and_shows_a_box) {
  // With an argument the program opens no main window, so `window` stays null and only the box has
  // to be found. The output name is left out and defaults to scan_converted.csv.
  program = quorvane::testing::start_process(app / "quorvane-window.exe", {"quorvane-window.exe", "scan.csv"}, work.path);
  const box success = close_box("Success");
  EXPECT_TRUE(success.found);
  EXPECT_EQ(success.text, "Done. Wrote 1 rows to scan_converted.csv");
  EXPECT_NE(read_file(work / "scan_converted.csv").find(",Ayecom"), std::string::npos);

  // The first process has to be finished before `program` is reused for the second.
  process_result r = quorvane::testing::wait_process(program);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");  // the message went to the box alone

  program = quorvane::testing::start_process(app / "quorvane-window.exe", {"quorvane-window.exe", "nowhere.csv"}, work.path);
  EXPECT_EQ(close_box("Conversion failed").text, "Input file not found: nowhere.csv");
  // The exit status carries the failure as well as the box, for a caller that waits for the
  // program.
  EXPECT_EQ(quorvane::testing::wait_process(program).status, 1);
}

TEST_F(win32_window, the_windowed_program_given_a_survey_and_its_kml_export_keeps_the_export) {
  // As both files dropped on its icon: the second is the output, and it is no CSV file.
  const std::string kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">";
  write_file(work / "WigleWifi_1.kml", kml);
  program = quorvane::testing::start_process(app / "quorvane-window.exe", {"quorvane-window.exe", "scan.csv", "WigleWifi_1.kml"}, work.path);
  const box failure = close_box("Conversion failed");
  EXPECT_TRUE(failure.found);
  EXPECT_EQ(failure.text, "Output file is not a CSV file and was not replaced: WigleWifi_1.kml");
  EXPECT_EQ(quorvane::testing::wait_process(program).status, 1);
  EXPECT_EQ(read_file(work / "WigleWifi_1.kml"), kml);
}

TEST_F(win32_window, the_windowed_program_with_several_surveys_converts_each_with_one_box) {
  // As several logs dropped on its icon in Explorer.
  write_file(work / "WigleWifi_1.csv.gz", quorvane::testing::gzip_of(SURVEY));
  // The two heading lines without the record: a well-formed survey with nothing to convert.
  write_file(work / "empty.csv", SURVEY.substr(0, SURVEY.find("00:1a")));
  program = quorvane::testing::start_process(app / "quorvane-window.exe", {"quorvane-window.exe", "scan.csv", "WigleWifi_1.csv.gz"}, work.path);
  const box success = close_box("Success");
  EXPECT_TRUE(success.found);
  EXPECT_EQ(success.text, "Converted 2 of 2 surveys.");
  EXPECT_EQ(quorvane::testing::wait_process(program).status, 0);
  EXPECT_NE(read_file(work / "WigleWifi_1.csv_converted.csv").find(",Ayecom"), std::string::npos);

  // The empty survey comes first, to show that a failure does not stop the files after it.
  program = quorvane::testing::start_process(app / "quorvane-window.exe",
                                             {"quorvane-window.exe", "empty.csv", "scan.csv", "WigleWifi_1.csv.gz"}, work.path);
  const box failure = close_box("Conversion failed");
  EXPECT_TRUE(failure.found);
  // One failure is enough for the failure title and status 1, although two surveys were converted.
  // The count comes first, then a line for each file that failed.
  EXPECT_EQ(failure.text, "Converted 2 of 3 surveys.\nempty.csv: No data rows found in input file.");
  EXPECT_EQ(quorvane::testing::wait_process(program).status, 1);
}

TEST_F(win32_window, the_box_after_sixty_surveys_on_the_icon_fits_a_small_screen) {
  // As a day's logs dropped on the program's icon, a dozen of them cut off before their first
  // record: Explorer gives full paths.
  std::vector<std::string> args = {"quorvane-window.exe"};
  // Every fifth file is empty: 60 / 5 = 12 fail and 60 - 12 = 48 are converted.
  std::string expected = "Converted 48 of 60 surveys.";
  int named = 0;
  for (int i = 1; i <= 60; ++i) {
    // 10 + i runs from 11 to 70, so the number always has two digits and the names are equally
    // long.
    const std::filesystem::path file = work / ("WigleWifi_202601" + std::to_string(10 + i) + "083000.csv");
    const bool empty = i % 5 == 0;
    write_file(file, empty ? SURVEY.substr(0, SURVEY.find("00:1a")) : SURVEY);
    args.push_back(file.string());
    // The box names the first ten failures only; the other 12 - 10 = 2 are summed up in the "and 2
    // more" expected below.
    if (empty && ++named <= 10) expected += "\n" + file.string() + ": No data rows found in input file.";
  }
  program = quorvane::testing::start_process(app / "quorvane-window.exe", args, work.path);
  RECT frame{};
  std::string text;
  ASSERT_TRUE(answer("Conversion failed", [&](HWND dialog) {
    ::GetWindowRect(dialog, &frame);
    text = text_of(::GetDlgItem(dialog, BOX_TEXT));
  }));
  EXPECT_EQ(text, expected + "\nand 2 more");
  EXPECT_GE(frame.top, 0);  // its button on the screen
  // The small screen is taken as 1280 by 800. Without a limit on the named files, the long full
  // paths would make the box outgrow it.
  EXPECT_LE(frame.bottom - frame.top, 800);
  EXPECT_LE(frame.right - frame.left, 1280);
  EXPECT_EQ(quorvane::testing::wait_process(program).status, 1);
}

TEST_F(win32_window, the_windowed_program_answers_help_and_version_in_a_box) {
  // Only the beginning of each text is compared, so the rest of the help can change without
  // touching this test.
  for (const auto& [option, begins] : {std::pair<std::string, std::string>{"--version", std::string("quorvane ") + PROJECT_VERSION},
                                       {"/?", "Usage: quorvane INPUT [OUTPUT]\n"}}) {
    SCOPED_TRACE(option);
    program = quorvane::testing::start_process(app / "quorvane-window.exe", {"quorvane-window.exe", option}, work.path);
    const box answered = close_box("Quorvane");
    EXPECT_TRUE(answered.found);
    EXPECT_EQ(answered.text.substr(0, begins.size()), begins);
    EXPECT_EQ(quorvane::testing::wait_process(program).status, 0);
  }
}

TEST_F(win32_window, both_programs_carry_their_manifest_icon_and_version) {
  for (const char* exe : {"quorvane.exe", "quorvane-window.exe"}) {
    SCOPED_TRACE(exe);
    const std::wstring file = (app / exe).wstring();
    // Loaded as data: no code of the program runs, and its resources can still be looked up.
    HMODULE image = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC manifest = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(manifest, nullptr);
    // A resource has no closing null, so its length has to come from SizeofResource.
    const std::string text(static_cast<const char*>(::LockResource(::LoadResource(image, manifest))), ::SizeofResource(image, manifest));
    for (const char* setting : {"Microsoft.Windows.Common-Controls", "PerMonitorV2", "<longPathAware", "asInvoker"})
      EXPECT_NE(text.find(setting), std::string::npos) << setting;
    EXPECT_NE(::FindResourceW(image, MAKEINTRESOURCEW(APP_ICON), MAKEINTRESOURCEW(14)), nullptr);  // RT_GROUP_ICON
    ::FreeLibrary(image);

    // The size is 0 if the file has no version resource, which the assertion below catches before
    // the buffer is used.
    std::vector<char> version(::GetFileVersionInfoSizeW(file.c_str(), nullptr));
    ASSERT_FALSE(version.empty());
    ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, static_cast<DWORD>(version.size()), version.data()));
    // Gives an empty string for a name that is not there, so the comparison fails with a readable
    // message.
    const auto value = [&](const wchar_t* name) {
      wchar_t* text = nullptr;
      UINT length = 0;
      const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
      if (!::VerQueryValueW(version.data(), path.c_str(), reinterpret_cast<void**>(&text), &length)) return std::string();
      // The text points into `version` and needs no freeing. The length counts the closing null,
      // so "Quorvane" comes as 9 and is cut to 8; the check for 0 keeps the unsigned subtraction
      // from wrapping around.
      return utf8_of_utf16(std::wstring_view(text, length ? length - 1 : 0));
    };
    EXPECT_EQ(value(L"ProductName"), "Quorvane");
    EXPECT_EQ(value(L"ProductVersion"), PROJECT_VERSION);
    // Differs between the two programs, so a version resource shared unchanged by both would be
    // noticed.
    EXPECT_EQ(value(L"OriginalFilename"), exe);
    EXPECT_NE(value(L"FileDescription").find("Quorvane"), std::string::npos);
  }
}
