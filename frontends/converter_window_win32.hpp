// The converter window on Windows: the identifiers of its controls, which the window tests
// use to find them, and the message box that the windowed program shows on its own too.
#pragma once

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

/// A modal message box of `kind`, owned by `owner` (none: a box of its own).
void show_message_box(HWND owner, box_kind kind, std::string_view title, const std::string& text);

}  // namespace quorvane
