#pragma once
// The service's web site as the windows show and open it. The address is a build setting
// (SERVICE_SITE_URL); the domain and the account page are derived from it.

#include "core/text_conversion.h"

// The web site's root page, as configured ("https://locomil.example").
WideString SiteAddress();

// The host part of the address, shown in the texts that name the service ("locomil.example").
WideString SiteDomain();
// The host part of any address: no scheme, user, port, path, query or fragment.
WideString DomainOf(const WideString& address);

// The account settings page, where the user finds the account key.
WideString AccountPageAddress();
