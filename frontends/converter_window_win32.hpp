// The converter window on Windows: its entry, the identifiers of its controls, which the
// window tests use to find them, and the message box that the windowed program shows on its
// own too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <windows.h>

#include "frontends/window_logic.hpp"

namespace quorvane {

/// The window's class name, for finding it among the desktop's windows.
inline constexpr wchar_t CONVERTER_WINDOW_CLASS[] = L"QuorvaneConverterWindow";

/// Control identifiers, in the window's reading order (which is also its tab order).
enum control_id : int {
  ID_INPUT_LABEL = 101,
  ID_INPUT,
  ID_BROWSE_INPUT,
  ID_OUTPUT_LABEL,
  ID_OUTPUT,
  ID_BROWSE_OUTPUT,
  ID_CONVERT,
  ID_LOG,
};

/// The resource number of the program's icon.
inline constexpr int APP_ICON = 1;

/// Runs the converter window until the user closes it and returns the process's exit status.
/// `opened`, when given, is called with the window once it is shown; tests use the window from
/// there, in their own process.
int run_converter_window(const std::function<void(HWND)>& opened = {});

/// A modal message box of `kind`, owned by `owner` (none: a box of its own).
void show_message_box(HWND owner, box_kind kind, std::string_view title, const std::string& text);

}  // namespace quorvane
