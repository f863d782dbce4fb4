// The test HTTPS server for the Windows build, which runs under Wine: Wine starts the Linux
// server as it starts any program, the two meet through files in the server's folder, and
// the server's certificate authority is added to the current user's Root store of the Wine
// prefix, the store WinHTTP trusts, for as long as the server lives.
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

#include "engine/platform/windows_text.hpp"
#include "tests/https_server.hpp"

namespace quorvane::testing {

namespace {

// Wine's own export: the Linux path of a Windows path. Real Windows has no such thing.
std::string unix_path(const std::filesystem::path& path) {
  using converter = char*(__cdecl*)(const wchar_t*);
  const auto convert = reinterpret_cast<converter>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) throw std::runtime_error("the download tests run under Wine: their HTTPS server is a Linux program");
  char* converted = convert(path.c_str());
  if (!converted) throw std::runtime_error("no Linux path for " + path.string());
  std::string result(converted);
  ::HeapFree(::GetProcessHeap(), 0, converted);
  return result;
}

std::wstring quoted(const std::string& text) {
  return L"\"" + utf16_of(text) + L"\"";
}

// The certificate, DER-encoded, of a PEM file.
std::vector<BYTE> certificate_of(const std::string& pem) {
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    throw std::runtime_error("the test CA is not PEM");
  std::vector<BYTE> der(size);
  ::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
  return der;
}

HCERTSTORE root_store() { return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"); }

}  // namespace

https_server::https_server() {
  std::wstring command = quoted(PYTHON3) + L" " + quoted(SOURCE_DIR "/tests/oui_server.py") + L" " + quoted(unix_path(dir.path)) + L" --files";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
    throw std::runtime_error("cannot start " PYTHON3);
  ::CloseHandle(child.hThread);
  // Wine's handle of a Linux process does not follow it: the two meet through files.
  ::CloseHandle(child.hProcess);

  if (!wait_until([&] { return std::filesystem::exists(dir / "ports"); }, 60))
    throw std::runtime_error("the test HTTPS server did not start (is openssl installed?)");
  if (std::sscanf(read_file(dir / "ports").c_str(), "good=%d wronghost=%d untrusted=%d", &good_port, &wronghost_port, &untrusted_port) != 3)
    throw std::runtime_error("the test HTTPS server gave no ports");

  const std::vector<BYTE> der = certificate_of(read_file(dir / "ca.pem"));
  // Closed at once: the store reaches the registry, where the client's chain engine, when the
  // first download makes it, reads it.
  HCERTSTORE store = root_store();
  const BOOL added = store && ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (store) ::CertCloseStore(store, 0);
  if (!added) throw std::runtime_error("cannot add the test CA to the Root store");
  trusted_ca.assign(der.begin(), der.end());
  // ca_file stays empty: WinHTTP reads the system's store, which now holds the test CA.
}

https_server::~https_server() {
  if (HCERTSTORE store = root_store()) {
    const auto* der = reinterpret_cast<const BYTE*>(trusted_ca.data());
    if (PCCERT_CONTEXT ca = ::CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(trusted_ca.size()))) {
      if (PCCERT_CONTEXT stored = ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ca, nullptr))
        ::CertDeleteCertificateFromStore(stored);
      ::CertFreeCertificateContext(ca);
    }
    ::CertCloseStore(store, 0);
  }
  // The server says it has ended by removing its ports file.
  try {
    write_file(dir / "stop", "");
    wait_until([&] { return !std::filesystem::exists(dir / "ports"); }, 10);
  } catch (const std::exception&) {
  }
}

}  // namespace quorvane::testing
