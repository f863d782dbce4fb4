// Names that screen readers hear on Windows, given through oleacc's annotation service. Left
// alone, the system names a field after the label created before it (colon and all), a button
// after its text, and the log box not at all.
#pragma once

#include <string_view>
#include <vector>

#include <windows.h>
#include <oleacc.h>

namespace quorvane {

/// The annotation service and the controls it has named, kept until the window closes.
struct accessible_names {
  IAccPropServices* services = nullptr;
  std::vector<HWND> named;
};

/// Names `control` (its client object) `name` for assistive technology, on a thread where COM
/// is started. S_OK, or the failure, after which the control keeps the name the system gives it.
HRESULT set_accessible_name(accessible_names& names, HWND control, std::string_view name);

/// Takes the names back and lets the service go; while the controls still exist.
void clear_accessible_names(accessible_names& names);

}  // namespace quorvane
