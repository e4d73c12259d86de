// What the network module's parts give its backend.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "orvnetbackend.h"

namespace orvnet {

ORVHTTPOutcome httpExchange(const ORVHTTPSettings& settings, const std::string& shown, bool secure,
                            const std::string& target, bool post, ORVASNCBuffer body,
                            ORVBuffer& response);

std::optional<ORVLDAPURLParts> parseLDAPURL(const std::string& url);

std::unique_ptr<ORVLDAPSession> connectLDAP(const std::string& url, const std::string& bindDN,
                                            const std::string& password,
                                            const ORVLDAPSettings& limits);

} // namespace orvnet
