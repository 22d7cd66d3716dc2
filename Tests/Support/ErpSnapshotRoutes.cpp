/*
 * Answers four GET routes from state that a test sets, and records what was asked. The handlers
 * registered by attach cut the name out of the raw target and hand it to answer, which records the
 * request, checks its bearer and then picks a scripted answer or the route's own. One mutex guards
 * the state shared by setters, handlers and getters. For an accepted request, answer copies what
 * it needs under that mutex and builds the reply after releasing it, so a slow reply blocks no
 * setter.
 */
#include "Support/ErpSnapshotRoutes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <memory>
#include <string_view>

#include "Digest/FileHash.hpp"
#include "Foundation/Text.hpp"

namespace orvenkast::test {

namespace fs = std::filesystem;

namespace {

// The raw target's segments after "/erp/": the name is still encoded, so a
// "/" in it can never shift the route.
std::vector<std::string> segments(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    return text::split(path, "/");
}

// Opens the file anew per request. The providers run after this function returns, so they share
// ownership of the buffer and keep the descriptor, which the last callback closes once the
// response is finished with.
void serveFile(httplib::Response& response, const fs::path& file, bool chunked) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // Opening a directory read-only succeeds, hence the check for a regular file and the close on
    // this path.
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0) ::close(fd);
        response.status = 404;
        response.set_content("Not Found", "text/plain");
        return;
    }
    auto buffer = std::make_shared<std::vector<char>>(1 << 20);
    response.status = 200;
    if (chunked) {
        auto offset = std::make_shared<off_t>(0);
        response.set_chunked_content_provider(
            "application/gzip",
            [fd, buffer, offset](std::size_t, httplib::DataSink& sink) {
                // A 2.5 MiB file goes out as reads of 1, 1 and 0.5 MiB; the fourth read returns 0
                // and ends the body.
                const ssize_t got = ::pread(fd, buffer->data(), buffer->size(), *offset);
                if (got < 0) return false;
                if (got == 0) {
                    sink.done();
                    return true;
                }
                *offset += got;
                return sink.write(buffer->data(), static_cast<std::size_t>(got));
            },
            [fd](bool) { ::close(fd); });
        return;
    }
    response.set_content_provider(
        static_cast<std::size_t>(status.st_size), "application/gzip",
        [fd, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const ssize_t got = ::pread(fd, buffer->data(), std::min(length, buffer->size()), static_cast<off_t>(offset));
            // Reading 0 bytes here means the file shrank after its size was announced, so the
            // transfer is broken off.
            if (got <= 0) return false;
            return sink.write(buffer->data(), static_cast<std::size_t>(got));
        },
        [fd](bool) { ::close(fd); });
}

}  // namespace

ErpSnapshotRoutes::ErpSnapshotRoutes() = default;

void ErpSnapshotRoutes::attach(LoopbackServer& server) {
    server_ = &server;
    server.handlePrefix("GET", "/erp/last-transaction/", [this](const httplib::Request& request, httplib::Response& response) {
        const auto parts = segments(request.target);  // "", "erp", "last-transaction", name
        // A target with extra segments, such as "/erp/last-transaction/a/b", is still answered,
        // but with "" recorded as its name.
        answer(Route::cursor, parts.size() == 4 ? parts[3] : "", request, response);
    });
    server.handlePrefix("GET", "/erp/get-initials/", [this](const httplib::Request& request, httplib::Response& response) {
        const auto parts = segments(request.target);
        answer(Route::initials, parts.size() == 4 ? parts[3] : "", request, response);
    });
    server.handlePrefix("GET", "/erp/snapshot/", [this](const httplib::Request& request, httplib::Response& response) {
        const auto parts = segments(request.target);  // "", "erp", "snapshot", name, what
        if (parts.size() == 5 && parts[4] == "metadata") return answer(Route::metadata, parts[3], request, response);
        if (parts.size() == 5 && parts[4] == "download") return answer(Route::download, parts[3], request, response);
        // Requests that end here never reach answer, so neither count nor names shows them.
        response.status = 404;
        response.set_content("Not Found", "text/plain");
    });
}

void ErpSnapshotRoutes::answer(Route route, const std::string& name, const httplib::Request& request,
                               httplib::Response& response) {
    const std::string authorization = request.has_header("Authorization") ? request.get_header_value("Authorization") : "";
    std::optional<Scripted> scripted;
    std::optional<fs::path> archive;
    std::string body;
    bool chunked = false;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the bearer check, so refused requests count too. Names of all four
        // routes share one list, while authorizations are kept per route.
        authorizations_[route].push_back(authorization);
        names_.push_back(name);
        // With {"A"} accepted, "Bearer A" passes and "bearer A" does not. The prefix test comes
        // first because substr(7) throws on a shorter value.
        const bool accepted = bearers_.empty() || (authorization.starts_with("Bearer ") &&
                                                   bearers_.count(authorization.substr(7)) > 0);
        if (!accepted) {
            response.status = refusalStatus_;
            response.set_content(refusalBody_, "application/json");
            return;
        }
        // Reached only by accepted requests: a refused one leaves the scripted answers queued for
        // the next.
        auto& queue = scripted_[route];
        if (!queue.empty()) {
            scripted = queue.front();
            queue.pop_front();
        } else {
            switch (route) {
                case Route::cursor: body = cursor_; break;
                case Route::initials: body = initials_; break;
                case Route::metadata: body = verbatimMetadata_.value_or(metadata_); break;
                case Route::download: break;
            }
            // Path and mode are copied together, so a publish or unpublish during the transfer
            // affects later requests only.
            archive = archive_;
            chunked = chunked_;
        }
    }
    if (scripted) {
        // Waits without the mutex; holding it would block the other routes and the test's own
        // calls for the whole silence.
        if (scripted->silence.count() > 0 && server_ != nullptr) server_->pause(scripted->silence);
        response.status = scripted->status;
        if (scripted->announced) {
            const std::string sent = scripted->body;
            // With 100 announced and a body of "abc", the client gets 3 of 100 bytes; returning
            // false then makes httplib give up the connection.
            response.set_content_provider(*scripted->announced, "application/octet-stream",
                                          [sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset < sent.size()) sink.write(sent.data() + offset, sent.size() - offset);
                                              return false;  // the rest never comes
                                          });
        } else {
            response.set_content(scripted->body, "application/json");
        }
        return;
    }
    if (route == Route::download) {
        if (!archive) {
            response.status = 404;
            response.set_content("{\"error\":\"no snapshot\"}", "application/json");
            return;
        }
        serveFile(response, *archive, chunked);
        return;
    }
    // An empty body marks that nothing is published. Verbatim metadata is answered even without an
    // archive, while the download still gives 404.
    if (route == Route::metadata && body.empty()) {
        response.status = 404;
        response.set_content("{\"error\":\"no snapshot\"}", "application/json");
        return;
    }
    response.status = 200;
    response.set_content(body, route == Route::cursor ? "text/plain" : "application/json");
}

void ErpSnapshotRoutes::acceptBearers(std::set<std::string> bearers) {
    std::lock_guard lock(mutex_);
    bearers_ = std::move(bearers);
}

void ErpSnapshotRoutes::setRefusal(int status, std::string body) {
    std::lock_guard lock(mutex_);
    refusalStatus_ = status;
    refusalBody_ = std::move(body);
}

void ErpSnapshotRoutes::setCursor(std::string body) {
    std::lock_guard lock(mutex_);
    cursor_ = std::move(body);
}

void ErpSnapshotRoutes::setInitials(std::string body) {
    std::lock_guard lock(mutex_);
    initials_ = std::move(body);
}

void ErpSnapshotRoutes::publish(fs::path archive, std::int64_t databaseBytes, bool upperCaseDigest) {
    // Size and digest are read before locking, so hashing a large archive does not hold up
    // handlers. A size that cannot be read is published as -1.
    const std::int64_t size = FileHash::size(archive).value_or(-1);
    std::string digest = FileHash::sha256(archive);
    if (upperCaseDigest) digest = text::asciiUppercased(digest);
    std::lock_guard lock(mutex_);
    // Set under one lock, so no request sees the new archive with the old metadata. Verbatim
    // metadata, if set, stays in force over this one.
    archive_ = std::move(archive);
    metadata_ = "{\"compressedBytes\":" + text::fromInteger(size) + ",\"databaseBytes\":" +
                text::fromInteger(databaseBytes) + ",\"sha256\":\"" + digest + "\"}";
}

void ErpSnapshotRoutes::setMetadata(std::optional<std::string> verbatim) {
    std::lock_guard lock(mutex_);
    verbatimMetadata_ = std::move(verbatim);
}

void ErpSnapshotRoutes::unpublish() {
    std::lock_guard lock(mutex_);
    archive_.reset();
    metadata_.clear();
    // Without this, verbatim metadata would still be answered after the archive is gone.
    verbatimMetadata_.reset();
}

void ErpSnapshotRoutes::setChunkedDownload(bool chunked) {
    std::lock_guard lock(mutex_);
    chunked_ = chunked;
}

void ErpSnapshotRoutes::script(Route route, Scripted answer) {
    std::lock_guard lock(mutex_);
    scripted_[route].push_back(std::move(answer));
}

int ErpSnapshotRoutes::count(Route route) const {
    // Each handled request adds one authorization entry, even an empty one, so the list's length
    // is the count.
    std::lock_guard lock(mutex_);
    const auto found = authorizations_.find(route);
    return found == authorizations_.end() ? 0 : static_cast<int>(found->second.size());
}

std::vector<std::string> ErpSnapshotRoutes::authorizations(Route route) const {
    std::lock_guard lock(mutex_);
    const auto found = authorizations_.find(route);
    return found == authorizations_.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> ErpSnapshotRoutes::names() const {
    std::lock_guard lock(mutex_);
    return names_;
}

}  // namespace orvenkast::test
