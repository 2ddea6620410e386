// Links against the installed libCorvix.so and calls into it, proving headers and exports are usable.
#include <kx/Corvix.h>
#include <kx/Url.h>
#include <kx/Version.h>
#include <kx/http/HttpUrl.h>
#include <kx/system/kxBase64.h>

#include <cstdio>

int main() {
  if (!kx::initializeCorvix("corvix-consumer")) return 1;
  const kx::http::HttpUrl url("https://user:secret@example.com/a%20b?q=1");
  const std::string encoded = kx::base64Encode("corvix", kx::kBase64Standard);
  std::printf("consumer ok: Corvix %s, %s, %s\n", Corvix::Version::GetDescStringMajorMinorRelease().c_str(),
              url.toDisplayableUrl().c_str(), encoded.c_str());
  const bool valid = url.isValid();
  kx::terminateCorvix();
  return valid ? 0 : 1;
}
