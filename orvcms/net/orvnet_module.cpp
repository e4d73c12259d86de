// The network module's one export: the backend the toolkit library loads it for.
#include "orvnetmodule.h"

namespace {

class Backend final : public ORVNetBackend {
public:
    ORVHTTPOutcome httpExchange(const ORVHTTPSettings& settings, const std::string& shown,
                                bool secure, const std::string& target, bool post,
                                ORVASNCBuffer body, ORVBuffer& response) const override {
        return orvnet::httpExchange(settings, shown, secure, target, post, body, response);
    }
    std::optional<ORVLDAPURLParts> parseLDAPURL(const std::string& url) const override {
        return orvnet::parseLDAPURL(url);
    }
    std::unique_ptr<ORVLDAPSession> connectLDAP(const std::string& url, const std::string& bindDN,
                                                const std::string& password,
                                                const ORVLDAPSettings& limits) const override {
        return orvnet::connectLDAP(url, bindDN, password, limits);
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) const ORVNetBackend* orvcms_net_backend_v1() {
    static const Backend backend;
    return &backend;
}
