#include "reliability/reliability_support.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/sha256.hpp"
#include "core/manifest/load.hpp"

namespace oskvel::reliability {

namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

Env shim_env(const std::string& fault, const fs::path& log) {
    Env env{{"LD_PRELOAD", OSKVEL_INJECT_LIB}, {"OSKVEL_FAULT_LOG", log.string()}};
    if (!fault.empty()) env.emplace_back("OSKVEL_FAULT", fault);
#if defined(__SANITIZE_ADDRESS__)
    // The shim is preloaded ahead of the sanitizer's runtime, which would refuse to start.
    env.emplace_back("ASAN_OPTIONS", "verify_asan_link_order=0");
#endif
    return env;
}

ChildSetup limit(int resource, rlim_t value) {
    return [resource, value] {
        const rlimit lim{value, value};
        return ::setrlimit(resource, &lim) == 0 ? std::string() : failed("setrlimit");
    };
}

std::optional<User> unprivileged_user(std::string& why) {
    if (::geteuid() != 0) {
        why = "the test does not run as root, so it cannot switch to another user";
        return std::nullopt;
    }
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr || pw->pw_uid == 0) {
        why = "there is no unprivileged user 'nobody'";
        return std::nullopt;
    }
    return User{pw->pw_uid, pw->pw_gid};
}

ChildSetup become(User user, ChildSetup then) {
    return [user, then = std::move(then)] {
        if (::setgroups(0, nullptr) != 0) return failed("setgroups");
        if (::setresgid(user.gid, user.gid, user.gid) != 0) return failed("setresgid");
        if (::setresuid(user.uid, user.uid, user.uid) != 0) return failed("setresuid");
        return then ? then() : std::string();
    };
}

void copy_demo(const fs::path& dest) {
    fs::copy(testing::source_dir() / "examples" / "demo", dest,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::vector<std::string> temporaries(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".oskvel.project.json.") && name.ends_with(".tmp")) names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
}

std::expected<Manifest, std::string> load(const fs::path& root) {
    auto loaded = load_manifest(root);
    if (!loaded) return std::unexpected(error_text(loaded.error()));
    return std::move(loaded->manifest);
}

void write_job(const fs::path& root, const std::string& dir, const std::string& input,
               const std::vector<std::string>& stems, const std::string& seed) {
    fs::create_directories(root / dir);
    const std::string input_sha = sha256_hex(testing::read_file(root / input));
    std::string names;
    for (const auto& stem : stems) {
        testing::write_file(root / dir / (stem + ".wav"), seed + "/" + stem);
        names += (names.empty() ? "\"" : ", \"") + stem + "\"";
    }
    testing::write_file(root / dir / "job.json", "{\"input_path\": \"" + input + "\", \"input_sha256\": \"" +
                                                     input_sha + "\", \"preset\": \"" + seed + "\", \"stems\": [" +
                                                     names +
                                                     "], \"engine_version\": \"2.4.1\", \"outcome\": \"success\", "
                                                     "\"finished_at_unix\": 1767225600}\n");
}

}  // namespace oskvel::reliability
