// The converter window on Windows, built from user32, comctl32, comdlg32, shell32 and oleacc
// alone, so that nothing has to be installed beside the executable. What the window decides is
// in window_logic; this file places the controls and wires them to it.
#include "frontends/converter_window_win32.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include "engine/platform/windows_text.hpp"
#include "frontends/accessible_names_win32.hpp"
#include "frontends/run_gui.hpp"

namespace quorvane {

namespace {

// Sizes in pixels at 96 dots per inch; the window scales them by its own DPI.
constexpr int BASE_DPI = 96;
constexpr int FRAME_PADDING = 10;
constexpr int CELL_PADDING = 2;   // above and below each control of the first two rows
constexpr int ENTRY_PADDING = 5;  // left and right of the entries
constexpr int CONVERT_PADDING = 10;
constexpr int LOG_MARGIN = 10;
constexpr int ENTRY_CHARS = 50;
constexpr int CONTROL_EXTRA_HEIGHT = 8;  // an entry or a button is this much taller than its text
constexpr int BUTTON_EXTRA_WIDTH = 24;
constexpr int BUTTON_MIN_WIDTH = 75;
constexpr int ENTRY_EXTRA_WIDTH = 8;  // the entry's border and inner margins
// Long paths: the dialogs and the entries take paths of up to this many UTF-16 units.
constexpr DWORD PATH_UNITS = 32768;

constexpr int CONTROL_COUNT = ID_LOG - ID_INPUT_LABEL + 1;

struct window_state {
  HWND window = nullptr;
  HWND controls[CONTROL_COUNT] = {};
  HFONT font = nullptr;
  UINT dpi = BASE_DPI;
  HWND focus = nullptr;  // the control that had the focus when the window was last deactivated
  SIZE smallest{};       // the client area that the controls need, from the last arrangement
  bool converting = false;
  bool close_asked = false;  // while converting: the window closes once the run is done
  window_callbacks callbacks;
  accessible_names names;
};

HWND control(const window_state& state, control_id id) { return state.controls[id - ID_INPUT_LABEL]; }

int scaled(const window_state& state, int pixels) { return MulDiv(pixels, static_cast<int>(state.dpi), BASE_DPI); }

std::string text_of(HWND control) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return utf8_of_utf16(text);
}

void set_text(HWND control, const std::string& text) { ::SetWindowTextW(control, utf16_of(text).c_str()); }

// The system's message font at the window's DPI, as dialogs of the system use it.
HFONT message_font(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) return nullptr;
  return ::CreateFontIndirectW(&metrics.lfMessageFont);
}

SIZE text_size(HDC dc, HWND control) {
  const std::wstring text = utf16_of(text_of(control));
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

// Places every control for the window's client size, DPI and font.
void arrange(window_state& state) {
  RECT client{};
  ::GetClientRect(state.window, &client);
  HDC dc = ::GetDC(state.window);
  const HGDIOBJ previous = ::SelectObject(dc, state.font ? state.font : ::GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW font{};
  ::GetTextMetricsW(dc, &font);
  const int label_width =
      static_cast<int>(std::max(text_size(dc, control(state, ID_INPUT_LABEL)).cx, text_size(dc, control(state, ID_OUTPUT_LABEL)).cx));
  const auto button_width = [&](control_id id) {
    return std::max(static_cast<int>(text_size(dc, control(state, id)).cx) + scaled(state, BUTTON_EXTRA_WIDTH),
                    scaled(state, BUTTON_MIN_WIDTH));
  };
  const int browse_width = button_width(ID_BROWSE_INPUT);
  const int convert_width = button_width(ID_CONVERT);
  ::SelectObject(dc, previous);
  ::ReleaseDC(state.window, dc);

  const int padding = scaled(state, FRAME_PADDING);
  const int cell = scaled(state, CELL_PADDING);
  const int control_height = font.tmHeight + scaled(state, CONTROL_EXTRA_HEIGHT);
  const int entry_width = font.tmAveCharWidth * ENTRY_CHARS + scaled(state, ENTRY_EXTRA_WIDTH);
  const int row_height = control_height + 2 * cell;
  const int entry_x = padding + label_width + scaled(state, ENTRY_PADDING);
  const int browse_x = entry_x + entry_width + scaled(state, ENTRY_PADDING);

  HDWP moves = ::BeginDeferWindowPos(CONTROL_COUNT);
  const auto place = [&](control_id id, int x, int y, int width, int height) {
    if (moves) moves = ::DeferWindowPos(moves, control(state, id), nullptr, x, y, std::max(width, 0), std::max(height, 0),
                                        SWP_NOZORDER | SWP_NOACTIVATE);
  };
  for (int row = 0; row < 2; ++row) {
    const int y = padding + row * row_height + cell;
    const int label_y = y + (control_height - font.tmHeight) / 2;
    place(row == 0 ? ID_INPUT_LABEL : ID_OUTPUT_LABEL, padding, label_y, label_width, font.tmHeight);
    place(row == 0 ? ID_INPUT : ID_OUTPUT, entry_x, y, entry_width, control_height);
    place(row == 0 ? ID_BROWSE_INPUT : ID_BROWSE_OUTPUT, browse_x, y, browse_width, control_height);
  }
  const int convert_y = padding + 2 * row_height + scaled(state, CONVERT_PADDING);
  place(ID_CONVERT, entry_x - scaled(state, ENTRY_PADDING) + (entry_width + 2 * scaled(state, ENTRY_PADDING) - convert_width) / 2,
        convert_y, convert_width, control_height);
  const int frame_bottom = convert_y + control_height + scaled(state, CONVERT_PADDING) + padding;
  const int margin = scaled(state, LOG_MARGIN);
  place(ID_LOG, margin, frame_bottom, client.right - 2 * margin, client.bottom - frame_bottom - margin);
  if (moves) ::EndDeferWindowPos(moves);
  // The rows whole, and the log at least a line of text high.
  state.smallest = {browse_x + browse_width + padding, frame_bottom + control_height + margin};
}

// The window's smallest size: the client area that the controls need, with the frame.
POINT smallest_window(const window_state& state) {
  RECT frame{0, 0, state.smallest.cx, state.smallest.cy};
  ::AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(::GetWindowLongPtrW(state.window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(::GetWindowLongPtrW(state.window, GWL_EXSTYLE)), state.dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// A new font for a new DPI: every control takes it, then the layout follows.
void apply_dpi(window_state& state, UINT dpi) {
  state.dpi = dpi;
  HFONT old = state.font;
  state.font = message_font(dpi);
  for (HWND child : state.controls) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
  if (old) ::DeleteObject(old);
  arrange(state);
  ::InvalidateRect(state.window, nullptr, TRUE);
}

void create_controls(window_state& state, HINSTANCE instance) {
  struct spec {
    control_id id;
    const wchar_t* window_class;
    std::string_view text;
    DWORD style;
    DWORD ex_style;
    std::string_view name;  // for screen readers; a label is read by its text
  };
  // Created in reading order, which makes the tab order; each field follows its label, which
  // names it where the annotations below are not available.
  const spec specs[] = {
      {ID_INPUT_LABEL, L"STATIC", INPUT_LABEL, SS_LEFT, 0, {}},
      {ID_INPUT, L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, INPUT_NAME},
      {ID_BROWSE_INPUT, L"BUTTON", BROWSE_TEXT, WS_TABSTOP | BS_PUSHBUTTON, 0, BROWSE_INPUT_NAME},
      {ID_OUTPUT_LABEL, L"STATIC", OUTPUT_LABEL, SS_LEFT, 0, {}},
      {ID_OUTPUT, L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, OUTPUT_NAME},
      {ID_BROWSE_OUTPUT, L"BUTTON", BROWSE_TEXT, WS_TABSTOP | BS_PUSHBUTTON, 0, BROWSE_OUTPUT_NAME},
      {ID_CONVERT, L"BUTTON", CONVERT_TEXT, WS_TABSTOP | BS_DEFPUSHBUTTON, 0, CONVERT_NAME},
      {ID_LOG, L"EDIT", "", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, WS_EX_CLIENTEDGE, LOG_NAME},
  };
  for (const spec& s : specs) {
    HWND child = ::CreateWindowExW(s.ex_style, s.window_class, utf16_of(s.text).c_str(), WS_CHILD | WS_VISIBLE | s.style, 0, 0,
                                   0, 0, state.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(s.id)), instance, nullptr);
    state.controls[s.id - ID_INPUT_LABEL] = child;
    // Every name is given, the fields' too: their labels would name them with the colon.
    if (!s.name.empty()) set_accessible_name(state.names, child, s.name);
  }
  // The default limits (30,000 units in a field, 32 KB in the log) are below a long path and a
  // long session; 0 lifts them to the most an edit control holds.
  for (control_id id : {ID_INPUT, ID_OUTPUT, ID_LOG}) ::SendMessageW(control(state, id), EM_SETLIMITTEXT, 0, 0);
}

// The log box's edit control needs CRLF line ends.
std::wstring with_crlf(const std::string& text) {
  std::wstring result;
  for (wchar_t c : utf16_of(text)) {
    if (c == L'\n' && (result.empty() || result.back() != L'\r')) result += L'\r';
    result += c;
  }
  return result;
}

std::optional<std::string> ask_file(HWND owner, const file_request& request) {
  std::wstring filters;
  for (const auto& [name, pattern] : FILE_FILTERS) {
    filters += utf16_of(std::string(name) + " (" + std::string(pattern) + ")");
    filters += L'\0';
    filters += utf16_of(pattern);
    filters += L'\0';
  }
  filters += L'\0';
  const std::wstring title = utf16_of(request.title);
  const std::wstring extension = utf16_of(DEFAULT_EXTENSION.substr(1));
  std::vector<wchar_t> path(PATH_UNITS, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filters.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = PATH_UNITS;
  dialog.lpstrTitle = title.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (request.save) {
    dialog.Flags |= OFN_OVERWRITEPROMPT;
    dialog.lpstrDefExt = extension.c_str();
  } else {
    dialog.Flags |= OFN_FILEMUSTEXIST;
  }
  if (!(request.save ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog))) return std::nullopt;
  return utf8_of_utf16(path.data());
}

void connect_callbacks(window_state& state) {
  window_callbacks& c = state.callbacks;
  window_state* s = &state;
  c.input_text = [s] { return text_of(control(*s, ID_INPUT)); };
  c.set_input = [s](const std::string& text) { set_text(control(*s, ID_INPUT), text); };
  c.output_text = [s] { return text_of(control(*s, ID_OUTPUT)); };
  c.set_output = [s](const std::string& text) { set_text(control(*s, ID_OUTPUT), text); };
  c.append_log = [s](const std::string& text) {
    HWND log_box = control(*s, ID_LOG);
    const int end = ::GetWindowTextLengthW(log_box);
    ::SendMessageW(log_box, EM_SETSEL, static_cast<WPARAM>(end), end);
    ::SendMessageW(log_box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(with_crlf(text).c_str()));
    ::SendMessageW(log_box, EM_SCROLLCARET, 0, 0);
  };
  c.flush_redraws = [s] { ::RedrawWindow(s->window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); };
  c.show_box = [s](box_kind kind, std::string_view title, const std::string& text) { show_message_box(s->window, kind, title, text); };
  c.ask_file = [s](const file_request& request) { return ask_file(s->window, request); };
}

// Files dropped on the window: on the output field they set the output, anywhere else the
// input (window_logic decides).
void take_dropped_files(window_state& state, HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::vector<wchar_t> path(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    const UINT length = ::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size()));
    if (length > 0) paths.push_back(utf8_of_utf16(std::wstring_view(path.data(), length)));
  }
  POINT at{};
  RECT output{};
  const bool in_client = ::DragQueryPoint(drop, &at);
  ::DragFinish(drop);
  ::GetWindowRect(control(state, ID_OUTPUT), &output);
  ::MapWindowPoints(nullptr, state.window, reinterpret_cast<POINT*>(&output), 2);
  take_dropped(state.callbacks, paths, in_client && ::PtInRect(&output, at) ? drop_place::output_field : drop_place::elsewhere);
}

// Runs what may convert, with a close asked for meanwhile (its message box answers the system)
// kept until it is done.
template <class Run>
void hold_close_during(window_state& state, Run run) {
  state.converting = true;
  run();
  state.converting = false;
  if (std::exchange(state.close_asked, false)) ::DestroyWindow(state.window);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<window_state*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    state = static_cast<window_state*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    state->window = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  if (!state || !state->controls[0]) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        switch (LOWORD(wparam)) {
          case ID_BROWSE_INPUT: choose_input(state->callbacks); return 0;
          case ID_BROWSE_OUTPUT: choose_output(state->callbacks); return 0;
          case ID_CONVERT:
            hold_close_during(*state, [&] { do_convert(state->callbacks); });
            return 0;
          default: break;
        }
      }
      break;
    case DM_GETDEFID:  // Enter in a field presses Convert
      return MAKELRESULT(ID_CONVERT, DC_HASDEFID);
    case WM_NEXTDLGCTL: {
      // The log box, which takes Enter as text, hands Tab on with this dialog message; only
      // dialogs' own procedure knows it.
      HWND next = LOWORD(lparam) ? reinterpret_cast<HWND>(wparam) : ::GetNextDlgTabItem(window, ::GetFocus(), wparam != 0);
      if (next) ::SetFocus(next);
      return 0;
    }
    case WM_SIZE:
      arrange(*state);
      return 0;
    case WM_GETMINMAXINFO:
      if (state->smallest.cx > 0) reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = smallest_window(*state);
      return 0;
    case WM_CLOSE:
      // Asked while a conversion runs (its message box answers the system meanwhile): the
      // window closes once the run and its box are done.
      if (state->converting) {
        state->close_asked = true;
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      apply_dpi(*state, HIWORD(wparam));
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) == WA_INACTIVE) {
        state->focus = ::GetFocus();
      } else {
        ::SetFocus(state->focus ? state->focus : control(*state, ID_INPUT));
        return 0;
      }
      break;
    case WM_DROPFILES:
      // A drop of several surveys converts them: a close waits for it as for Convert. A drop
      // while a run goes on is not taken.
      if (state->converting) {
        ::DragFinish(reinterpret_cast<HDROP>(wparam));
        return 0;
      }
      hold_close_during(*state, [&] { take_dropped_files(*state, reinterpret_cast<HDROP>(wparam)); });
      return 0;
    case WM_DESTROY:
      clear_accessible_names(state->names);  // the controls are still there
      ::PostQuitMessage(0);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void show_message_box(HWND owner, box_kind kind, std::string_view title, const std::string& text) {
  UINT icon = MB_ICONINFORMATION;
  if (kind == box_kind::warning) icon = MB_ICONWARNING;
  if (kind == box_kind::error) icon = MB_ICONERROR;
  ::MessageBoxW(owner, utf16_of(text).c_str(), utf16_of(title).c_str(), MB_OK | icon | (owner ? 0 : MB_SETFOREGROUND));
}

int run_converter_window(const std::function<void(HWND)>& opened) {
  const INITCOMMONCONTROLSEX common{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&common);
  HINSTANCE instance = ::GetModuleHandleW(nullptr);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(APP_ICON), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  window_class.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(APP_ICON), IMAGE_ICON,
                                                         ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = CONVERTER_WINDOW_CLASS;
  ::RegisterClassExW(&window_class);

  window_state state;
  constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  constexpr DWORD ex_style = WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;
  HWND window = ::CreateWindowExW(ex_style, CONVERTER_WINDOW_CLASS, utf16_of(WINDOW_TITLE).c_str(), style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, &state);
  if (!window) {
    show_message_box(nullptr, box_kind::error, WINDOW_TITLE, "The window could not be opened: " + system_message(::GetLastError()));
    return 1;
  }
  // The annotation service is a COM object, used from this thread alone.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  create_controls(state, instance);
  connect_callbacks(state);
  // The initial size is that of the client area, in pixels at 96 DPI scaled to the window's.
  const UINT dpi = ::GetDpiForWindow(window);
  RECT frame{0, 0, MulDiv(WINDOW_WIDTH, static_cast<int>(dpi), BASE_DPI), MulDiv(WINDOW_HEIGHT, static_cast<int>(dpi), BASE_DPI)};
  ::AdjustWindowRectExForDpi(&frame, style, FALSE, ex_style, dpi);
  ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  apply_dpi(state, dpi);
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::SetFocus(control(state, ID_INPUT));
  if (opened) opened(window);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(window, &message)) continue;  // Tab, Shift+Tab and Enter
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (state.font) ::DeleteObject(state.font);
  if (SUCCEEDED(com)) ::CoUninitialize();
  return 0;
}

int run_gui(int, char**) { return run_converter_window(); }

}  // namespace quorvane
