/*
 * Runs a real slapd as a child process for the LDAP tests and fills it with entries through
 * libldap. Construction finds the program, writes a configuration into a temporary directory and
 * launches on a probed loopback port until a bind as the root DN succeeds. The process id, port
 * and directory are the shared state: stop() clears only the process id, so start() comes back on
 * the same port with the same database. add() and addUser() open a session of their own per call
 * and need the server running. Failures surface as FixtureError, with slapd's log or libldap's
 * text where there is one.
 */
#include "orvslapd.h"

#include <ldap.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvtest {

namespace {

using Clock = std::chrono::steady_clock;

// The fixed directories come before those in PATH, since an ordinary user's PATH often lacks the
// sbin ones. Empty PATH elements are dropped, as they would turn into "/slapd". Throws when no
// directory holds an executable slapd.
std::string findSlapd() {
    std::vector<std::string> dirs = {"/usr/sbin", "/usr/local/sbin", "/sbin"};
    if (const char* path = std::getenv("PATH")) {
        std::stringstream s(path);
        for (std::string d; std::getline(s, d, ':');)
            if (!d.empty())
                dirs.push_back(d);
    }
    for (const auto& d : dirs) {
        std::string candidate = d + "/slapd";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    throw FixtureError("slapd is not installed (looked in /usr/sbin and PATH): the LDAP tests "
                       "need a real server; install the Debian packages slapd and ldap-utils "
                       "(scripts/setup.sh does)");
}

// A loopback port that was free a moment ago.
int freePort() {
    // The address leaves sin_port at 0, so the kernel picks an unused port at bind and getsockname
    // reads it back. The socket must be closed before returning, or slapd could not bind the port
    // itself.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw FixtureError("cannot find a free loopback port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Gives an empty string for a file that cannot be opened, so it can be used while building an
// error message.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct HandleDeleter {
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using Handle = std::unique_ptr<LDAP, HandleDeleter>;

// LDAPDN is a pointer to LDAPRDN, so a unique_ptr over LDAPRDN holds a whole parsed DN, which
// ldap_dnfree releases at once.
struct DnDeleter {
    void operator()(LDAPRDN* dn) const { ldap_dnfree(dn); }
};
using DnPtr = std::unique_ptr<LDAPRDN, DnDeleter>;

// Yields for example "No such object (32)", followed by ": " and the server's own diagnostic when
// it sent one. ld may be null, which leaves the diagnostic out.
std::string describeError(LDAP* ld, int rc) {
    std::string text = std::string(ldap_err2string(rc)) + " (" + std::to_string(rc) + ")";
    char* diagnostic = nullptr;
    if (ld && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
        diagnostic) {
        if (*diagnostic)
            text += ": " + std::string(diagnostic);
        // The option hands out an allocated copy, so it is freed even when the text is empty.
        ldap_memfree(diagnostic);
    }
    return text;
}

// A session bound as dn; null with rc set when the bind fails.
Handle bindAs(const std::string& url, const std::string& dn, const std::string& password, int& rc) {
    LDAP* raw = nullptr;
    rc = ldap_initialize(&raw, url.c_str());
    // Owned before rc is looked at, so every return below releases the session; a null raw is
    // never passed to the deleter.
    Handle ld(raw);
    if (rc != LDAP_SUCCESS)
        return nullptr;
    int version = LDAP_VERSION3;
    // Two seconds for connecting and for waiting on a result, so that one silent attempt cannot
    // use up launch()'s whole waiting time.
    timeval tv{2, 0};
    ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
    ldap_set_option(raw, LDAP_OPT_NETWORK_TIMEOUT, &tv);
    ldap_set_option(raw, LDAP_OPT_TIMEOUT, &tv);
    berval cred{};
    cred.bv_val = const_cast<char*>(password.c_str());
    cred.bv_len = password.size();
    rc = ldap_sasl_bind_s(raw, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
        return nullptr;
    return ld;
}

// Values and modifications for one ldap_add_ext_s or ldap_modify_ext_s call.
class Modifications {
public:
    void add(const std::string& description, const std::vector<Bytes>& values) {
        Item& item = items_.emplace_back();
        item.type = description;
        for (const Bytes& v : values)
            item.values.emplace_back(v.begin(), v.end());
    }
    // The LDAPMod array; valid until this object changes.
    LDAPMod** build() {
        // Rebuilds everything from items_, so it may be called again after another add(). The
        // array points into the strings and vectors held here and copies nothing, hence this
        // object must outlive the libldap call.
        mods_.clear();
        pointers_.clear();
        mods_.reserve(items_.size());
        for (Item& item : items_) {
            item.bervals.clear();
            item.pointers.clear();
            for (auto& v : item.values)
                item.bervals.push_back(berval{v.size(), v.data()});
            // Addresses are taken in a second pass, once bervals has its final size; taken while
            // it grows, they would dangle after a reallocation. The same holds for mods_ and
            // pointers_ below.
            for (auto& b : item.bervals)
                item.pointers.push_back(&b);
            item.pointers.push_back(nullptr);
            LDAPMod& m = mods_.emplace_back();
            // LDAP_MOD_BVALUES selects the length-counted values, so DER with zero bytes arrives
            // whole. LDAP_MOD_ADD matters for the modify call, where it adds to the values already
            // present instead of replacing them.
            m.mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
            m.mod_type = item.type.data();
            m.mod_bvalues = item.pointers.data();
        }
        for (LDAPMod& m : mods_)
            pointers_.push_back(&m);
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    struct Item {
        std::string type;
        std::vector<std::vector<char>> values;
        std::vector<berval> bervals;
        std::vector<berval*> pointers;
    };
    std::vector<Item> items_;
    std::vector<LDAPMod> mods_;
    std::vector<LDAPMod*> pointers_;
};

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes bytesOf(const berval& b) {
    return Bytes(b.bv_val, b.bv_val + b.bv_len);
}

} // namespace

// Renders a name, held from the root down, as an LDAP string, which starts at the leaf: RDNs C=DE,
// O=X, CN=Y become CN=Y,O=X,C=DE. libldap does the escaping. The structures built here point into
// name and are used only until ldap_dn2str returns.
std::string ldapDn(const Name& name) {
    std::vector<std::vector<LDAPAVA>> avas;
    std::vector<std::vector<LDAPAVA*>> rdns;
    avas.reserve(name.size());
    rdns.reserve(name.size());
    for (auto it = name.rbegin(); it != name.rend(); ++it) {
        auto& list = avas.emplace_back();
        list.reserve(it->size());
        for (const Attr& a : *it) {
            LDAPAVA& ava = list.emplace_back();
            ava.la_attr = berval{a.type.size(), const_cast<char*>(a.type.data())};
            ava.la_value = berval{a.value.size(), const_cast<char*>(a.value.data())};
            // One byte of 0x80 or above, such as the 0xC3 that begins a UTF-8 "ü", marks the whole
            // value as non-printable for libldap.
            bool ascii = true;
            for (unsigned char c : a.value)
                ascii = ascii && c < 0x80;
            ava.la_flags = LDAP_AVA_STRING | (ascii ? 0 : LDAP_AVA_NONPRINTABLE);
            ava.la_private = nullptr;
        }
        auto& pointers = rdns.emplace_back();
        for (LDAPAVA& ava : list)
            pointers.push_back(&ava);
        pointers.push_back(nullptr);
    }
    std::vector<LDAPRDN> dn;
    for (auto& r : rdns)
        dn.push_back(r.data());
    dn.push_back(nullptr);
    char* text = nullptr;
    if (ldap_dn2str(dn.data(), &text, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || !text)
        throw FixtureError("libldap cannot render the name as a DN");
    std::string out(text);
    ldap_memfree(text);
    return out;
}

Slapd::Slapd(SlapdOptions options) : options_(std::move(options)) {
    if (options_.suffixes.empty())
        throw FixtureError("slapd fixture: at least one suffix is needed");
    slapdPath_ = findSlapd();
    dir_ = std::make_unique<TempDir>();
    // The root DN is placed under the first suffix because slapd accepts a rootpw only for a
    // rootdn inside the database's suffixes.
    rootDN_ = "cn=admin," + options_.suffixes.front();
    // slapd does not create its database directory, so it has to exist before the first launch.
    if (::mkdir((dir_->path() + "/db").c_str(), 0700) != 0)
        throw FixtureError("cannot create the slapd database directory");
    writeConfig();
    // Another process may take the port between the probe and slapd's bind: try a few.
    for (int attempt = 0;; ++attempt) {
        // The configuration does not contain the port, which goes on the command line, so a retry
        // needs no new file. If this loop throws, the destructor does not run; launch() has
        // already reaped its child by then.
        port_ = freePort();
        if (launch())
            break;
        if (attempt == 4)
            throw FixtureError("slapd could not bind a loopback port in 5 attempts; log:\n" +
                               readText(dir_->path() + "/slapd.log"));
    }
}

Slapd::~Slapd() {
    try {
        stop();
    } catch (...) {
        // A destructor must not throw; the process is gone or killed either way.
    }
}

std::string Slapd::url() const {
    return "ldap://127.0.0.1:" + std::to_string(port_);
}

// Order matters to slapd here: back_mdb is loaded before the database line that uses it, and the
// directives after that line belong to that database.
void Slapd::writeConfig() const {
    const std::string& d = dir_->path();
    std::ostringstream c;
    c << "include /etc/ldap/schema/core.schema\n"
         "include /etc/ldap/schema/cosine.schema\n"
         "include /etc/ldap/schema/inetorgperson.schema\n"
      << "pidfile " << d << "/slapd.pid\n"
      << "argsfile " << d << "/slapd.args\n"
      << "modulepath /usr/lib/ldap\n"
         "moduleload back_mdb\n"
         "database mdb\n"
         "maxsize 67108864\n";
    for (const auto& s : options_.suffixes)
        c << "suffix \"" << s << "\"\n";
    c << "rootdn \"" << rootDN_ << "\"\n"
      << "rootpw " << rootPassword_ << "\n"
      << "directory " << d << "/db\n"
      << "access to attrs=userPassword by anonymous auth by * none\n";
    // slapd applies the first access rule that matches, so the userPassword rule above must stay
    // ahead of these; otherwise "by * read" would expose the passwords. The root DN is not subject
    // to access rules.
    if (options_.anonymousRead)
        c << "access to * by * read\n";
    else
        c << "access to * by users read by * none\n";
    dir_->write("slapd.conf", c.str());
}

// True once slapd answers a root bind; false when it exited because the port was taken, with pid_
// back at -1 so the caller may try again; other failures throw. Call it only while no child is
// running, as pid_ is overwritten.
bool Slapd::launch() {
    const std::string log = dir_->path() + "/slapd.log";
    // "-d 0" logs nothing extra but keeps slapd in the foreground. Without it slapd would detach,
    // and pid_ would name a parent that exits at once instead of the server.
    std::vector<std::string> args = {slapdPath_,
                                     "-f",
                                     dir_->path() + "/slapd.conf",
                                     "-h",
                                     "ldap://127.0.0.1:" + std::to_string(port_) + "/",
                                     "-d",
                                     "0"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Prepared before the fork: the child only opens, duplicates and executes.
    int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFd < 0)
        throw FixtureError("cannot create " + log + ": " + std::strerror(errno));
    pid_t pid = ::fork();
    if (pid == 0) {
        // The server goes with the test process, even one that dies in an assertion.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int devNull = ::open("/dev/null", O_RDONLY);
        // dup2 clears close-on-exec on the copies, so the log stays open as stdout and stderr
        // across execv while logFd itself closes. A failure here or in execv ends in _exit, which
        // skips the test program's exit handlers, and shows up below as status 127.
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(logFd, 1) < 0 || ::dup2(logFd, 2) < 0)
            ::_exit(127);
        ::execv(slapdPath_.c_str(), argv.data());
        ::_exit(127);
    }
    // Saved at once, because close may change errno before the message is built.
    int forkErrno = errno;
    ::close(logFd);
    if (pid < 0)
        throw FixtureError("cannot start " + slapdPath_ + ": " + std::strerror(forkErrno));
    pid_ = pid;
    // slapd opens its listener before it goes on; an early exit is checked for here.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // The log was truncated at this launch, so the text found here cannot stem from an
            // earlier attempt.
            std::string text = readText(log);
            if (text.find("Address already in use") != std::string::npos)
                return false;
            // A slapd ended by a signal has no exit code and is reported as -1.
            throw FixtureError("slapd exited at start (status " +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                               "); log:\n" + text);
        }
        int bindRc = 0;
        if (bindAs(url(), rootDN_, rootPassword_, bindRc))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    throw FixtureError("slapd did not answer on " + url() + " within 20 s");
}

// Harmless when nothing runs. SIGTERM lets slapd close its database; after 15 seconds SIGKILL
// follows, with a blocking wait so that no zombie remains. port_ and the directory are kept for
// start().
void Slapd::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // An error other than EINTR, such as ECHILD, means there is no child left to wait for.
        if (done == pid_ || (done < 0 && errno != EINTR))
            break;
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

// Reuses port_ instead of probing for a new one, so URLs handed out before stop() stay valid. A
// port taken in the meantime is therefore an error and not a reason to retry.
void Slapd::start() {
    if (running())
        return;
    if (!launch())
        throw FixtureError("slapd cannot listen on port " + std::to_string(port_) +
                           " again: it is taken");
}

// Creates the entry along with the parents it lacks. If the entry exists, the attributes are added
// to it; a value it already holds makes the server refuse the change, which throws.
void Slapd::add(const std::string& dn, const std::vector<LdapAttribute>& attributes) {
    int rc = 0;
    Handle ld = bindAs(url(), rootDN_, rootPassword_, rc);
    if (!ld)
        throw FixtureError("slapd fixture: cannot bind as the root DN: " +
                           std::string(ldap_err2string(rc)));
    LDAPDN raw = nullptr;
    rc = ldap_str2dn(dn.c_str(), &raw, LDAP_DN_FORMAT_LDAPV3);
    DnPtr parsed(raw);
    if (rc != LDAP_SUCCESS || !raw)
        throw FixtureError("slapd fixture: '" + dn + "' is not a DN");
    size_t depth = 0;
    // raw is a null-terminated array with the leaf RDN first, so the tail starting at raw[i] is
    // itself a DN. For cn=a,o=b,c=d depth is 3, and the loop renders c=d, then o=b,c=d, then the
    // full name.
    while (raw[depth])
        ++depth;

    // From the top down: the parents, then the entry itself.
    for (size_t i = depth; i-- > 0;) {
        char* text = nullptr;
        if (ldap_dn2str(&raw[i], &text, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS || !text)
            throw FixtureError("slapd fixture: cannot render a parent of " + dn);
        std::string entryDn(text);
        ldap_memfree(text);
        const bool leaf = i == 0;

        Modifications mods;
        // locality is a structural class without mandatory attributes, and extensibleObject
        // permits any others, so one set of classes suits whatever attribute names the entry.
        std::vector<Bytes> classes = {bytesOf("top"), bytesOf("locality"),
                                      bytesOf("extensibleObject")};
        if (leaf) {
            classes.push_back(bytesOf("pkiCA"));
            classes.push_back(bytesOf("pkiUser"));
        }
        mods.add("objectClass", classes);
        // An entry has to contain the values of its own RDN; a multi-valued RDN such as cn=a+ou=b
        // gives two attributes here.
        for (LDAPAVA** ava = raw[i]; *ava; ++ava) {
            if ((*ava)->la_flags & LDAP_AVA_BINARY)
                throw FixtureError("slapd fixture: '#' values in DNs are not supported: " + dn);
            mods.add(std::string((*ava)->la_attr.bv_val, (*ava)->la_attr.bv_len),
                     {bytesOf((*ava)->la_value)});
        }
        if (leaf)
            for (const auto& a : attributes)
                mods.add(a.description, a.values);
        rc = ldap_add_ext_s(ld.get(), entryDn.c_str(), mods.build(), nullptr, nullptr);
        if (rc == LDAP_ALREADY_EXISTS) {
            // An existing parent needs nothing, nor does a leaf without attributes. Otherwise only
            // the attributes are sent, so an entry first made as a parent keeps its three classes.
            if (!leaf || attributes.empty())
                continue;
            Modifications more;
            for (const auto& a : attributes)
                more.add(a.description, a.values);
            rc = ldap_modify_ext_s(ld.get(), entryDn.c_str(), more.build(), nullptr, nullptr);
        }
        if (rc != LDAP_SUCCESS)
            throw FixtureError("slapd fixture: adding " + entryDn +
                               " failed: " + describeError(ld.get(), rc));
    }
}

// An addUser() for an existing entry adds a further password value and leaves the earlier one in
// force.
void Slapd::addUser(const std::string& dn, const std::string& password) {
    add(dn, {{"userPassword", {bytesOf(password)}}});
}

} // namespace orvtest
