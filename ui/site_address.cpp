#include "ui/site_address.h"

#include "build_settings.h"

namespace {

WideString WithoutTrailingSlashes(WideString address) {
  while (!address.empty() && address.back() == u'/') address.pop_back();
  return address;
}

}  // namespace

WideString SiteAddress() { return Utf8ToWide(build_settings::kServiceSiteUrl); }

WideString SiteDomain() {
  WideString address = SiteAddress();
  const std::size_t scheme = address.find(u"://");
  const std::size_t start = scheme == WideString::npos ? 0 : scheme + 3;
  const std::size_t end = address.find_first_of(u"/:?#", start);
  return address.substr(start, end == WideString::npos ? WideString::npos : end - start);
}

WideString AccountPageAddress() { return WithoutTrailingSlashes(SiteAddress()) + u"/user/settings"; }
