// A real OpenLDAP server for tests: slapd on a free loopback port with an mdb database in a
// temporary directory, loaded over LDAP as the root DN and stopped (SIGTERM) at the end.
//
// A machine without slapd makes the constructor throw FixtureError saying so: tests that need
// the server then fail rather than pass unseen (scripts/setup.sh installs it).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "orvfixtures.h"

namespace orvtest {

// One attribute of an entry to load: its description ("cACertificate;binary") and values.
struct LdapAttribute {
    std::string description;
    std::vector<Bytes> values;
};

struct SlapdOptions {
    // The database's naming contexts; entries go below them (or are them).
    std::vector<std::string> suffixes = {"c=DE"};
    // false: only authenticated binds read entries, anonymous ones see none.
    bool anonymousRead = true;
};

class Slapd {
public:
    // Starts the server and waits until the root DN can bind (at most 20 s).
    explicit Slapd(SlapdOptions options = {});
    ~Slapd();
    Slapd(const Slapd&) = delete;
    Slapd& operator=(const Slapd&) = delete;

    [[nodiscard]] int port() const noexcept { return port_; }
    // ldap://127.0.0.1:<port>
    [[nodiscard]] std::string url() const;
    [[nodiscard]] const std::string& rootDN() const noexcept { return rootDN_; }
    [[nodiscard]] const std::string& rootPassword() const noexcept { return rootPassword_; }

    // Adds the entry dn with the attributes (binary values) and the values of its RDN. Missing
    // parents are created as plain entries; an existing entry gets the values added. Every
    // entry may hold any attribute (extensibleObject) and is a pkiCA and a pkiUser.
    void add(const std::string& dn, const std::vector<LdapAttribute>& attributes);
    // An entry that can bind with password (userPassword, compared by the server).
    void addUser(const std::string& dn, const std::string& password);

    // Stops the server (SIGTERM, then waits for it); the database is kept.
    void stop();
    // Starts it again on the same port with the same database.
    void start();
    [[nodiscard]] bool running() const noexcept { return pid_ > 0; }

private:
    void writeConfig() const;
    // Spawns slapd on port_ and waits until the root DN can bind; false when slapd exited
    // because the port was taken.
    bool launch();

    SlapdOptions options_;
    std::unique_ptr<TempDir> dir_;
    std::string slapdPath_;
    std::string rootDN_;
    std::string rootPassword_ = "orv-root-secret";
    int port_ = 0;
    pid_t pid_ = -1;
};

// The RFC 4514 text of a fixture name as libldap renders it (an encoder independent of the
// toolkit's), most significant RDN last.
std::string ldapDn(const Name& name);

} // namespace orvtest
