// The converter window, built with Qt 6 Widgets.
#pragma once

#include <QWidget>

#include "engine/vendors/vendor_source.hpp"

namespace quorvane {

/// Builds the window with its handlers; conversions load vendors from `source` (the program
/// leaves it at the default). The caller owns the window.
QWidget* build_converter_window(const vendor_source& source = {});

}  // namespace quorvane
