/*
 * Derives the service's address texts from the build setting: the root page, its host part and the
 * account page.
 */
#include "ui/site_address.h"

#include "build_settings.h"

namespace {

WideString WithoutTrailingSlashes(WideString address) {
  while (!address.empty() && address.back() == u'/') address.pop_back();
  return address;
}

}  // namespace

WideString SiteAddress() { return Utf8ToWide(build_settings::kServiceSiteUrl); }

WideString SiteDomain() { return DomainOf(SiteAddress()); }

WideString DomainOf(const WideString& address) {
  const std::size_t scheme = address.find(u"://");
  std::size_t start = scheme == WideString::npos ? 0 : scheme + 3;
  std::size_t end = address.find_first_of(u"/?#", start);
  WideString authority = address.substr(start, end == WideString::npos ? WideString::npos : end - start);
  const std::size_t user = authority.rfind(u'@');
  if (user != WideString::npos) authority.erase(0, user + 1);
  const std::size_t port = authority.find(u':');
  if (port != WideString::npos) authority.erase(port);
  return authority;
}

WideString AccountPageAddress() { return WithoutTrailingSlashes(SiteAddress()) + u"/user/settings"; }
