/*
 * Creates the annotation service at the first naming and records each control named, so that
 * clearing can undo exactly those.
 */
#include "frontends/accessible_names_win32.hpp"

#include "engine/platform/windows_text.hpp"

namespace quorvane {

HRESULT set_accessible_name(accessible_names& names, HWND control, std::string_view name) {
  if (!names.services) {
    const HRESULT created = ::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                               reinterpret_cast<void**>(&names.services));
    // `services` stays null after a failure, so the next call tries again.
    if (FAILED(created)) return created;
  }
  const HRESULT set = names.services->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                                                     utf16_of(name).c_str());
  if (SUCCEEDED(set)) names.named.push_back(control);
  return set;
}

void clear_accessible_names(accessible_names& names) {
  if (!names.services) return;
  for (HWND control : names.named)
    names.services->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, &PROPID_ACC_NAME, 1);
  names.named.clear();
  // Released only after the names are cleared through it; the null then makes a second clearing do
  // nothing and lets a later naming start afresh.
  names.services->Release();
  names.services = nullptr;
}

}  // namespace quorvane
