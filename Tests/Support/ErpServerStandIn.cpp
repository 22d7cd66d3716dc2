/*
 * Plays the ERP server over a loopback server: it publishes a folder with its manifest, answers
 * implementation checks and carries the credential and snapshot routes. Tests set up answers and
 * faults from their own thread while the server's threads read them, so mutex_ guards the shared
 * settings, counters and lists. Handlers copy what they need under the lock and release it before
 * they hash files, call a hook or send a body. A file request passes through the hook, a fixed
 * status, a broken transfer and a stalled one, in that order, before the file is served normally.
 */
#include "Support/ErpServerStandIn.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "Digest/FileHash.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/FileIO.hpp"

namespace orvenkast::test {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view downloadsPrefix = "/downloads/erp/";
// Lies below downloadsPrefix, so the same prefix handler receives it and answerDownloads has to
// tell it apart from the files.
constexpr std::string_view manifestPath = "/downloads/erp/list.txt";

}  // namespace

ErpServerStandIn::ErpServerStandIn(fs::path publishedFolder)
    : folder_(std::move(publishedFolder)),
      serveFile_(LoopbackServer::folderHandler(std::string(downloadsPrefix), folder_)) {
    server_.handlePrefix("GET", std::string(downloadsPrefix),
                         [this](const httplib::Request& request, httplib::Response& response) {
                             answerDownloads(request, response);
                         });
    server_.handle("GET", "/check-implementation", [this](const httplib::Request& request, httplib::Response& response) {
        answerCheck(request, response);
    });
    credentials_.attach(server_);
    snapshots_.attach(server_);
}

// Runs before the members are destroyed, so a stalled transfer sees the flag and ends; otherwise
// it would go on for as long as its client stays connected.
ErpServerStandIn::~ErpServerStandIn() { closing_ = true; }

void ErpServerStandIn::setCheckAnswers(const std::string& name, std::vector<CheckAnswer> answers) {
    std::lock_guard lock(mutex_);
    checkAnswers_[name] = std::move(answers);
    // New answers start from the first one again, however many checks were made for this name
    // before.
    checkCounts_[name] = 0;
}

std::vector<std::string> ErpServerStandIn::checkedNames() const {
    std::lock_guard lock(mutex_);
    return checkedNames_;
}

void ErpServerStandIn::answerCheck(const httplib::Request& request, httplib::Response& response) {
    // Exactly one parameter is accepted: "?iname=a&iname=b" counts as two and gets 400. Refused
    // requests do not appear in checkedNames_.
    if (request.params.size() != 1 || !request.has_param("iname")) {
        response.status = 400;
        response.set_content("one iname expected", "text/plain");
        return;
    }
    const std::string name = request.get_param_value("iname");
    std::optional<CheckAnswer> answer;
    {
        std::lock_guard lock(mutex_);
        checkedNames_.push_back(name);
        if (const auto found = checkAnswers_.find(name); found != checkAnswers_.end() && !found->second.empty()) {
            std::size_t& count = checkCounts_[name];
            // The index stops at the last answer: with two answers, successive checks get 0, 1, 1
            // and so on. The size is known not to be zero here, so size() - 1 cannot wrap around.
            answer = found->second[std::min(count, found->second.size() - 1)];
            ++count;
        }
    }
    // Without answers set for the name, the check succeeds and echoes the name back.
    if (!answer) {
        response.status = 200;
        response.set_content(nlohmann::json{{"iname", name}}.dump(), "application/json");
        return;
    }
    response.status = answer->status;
    response.set_content(answer->body, "application/json");
}

std::function<URL(std::string_view, std::string_view)> ErpServerStandIn::baseURLFunction() {
    // The function keeps a pointer to this object and must not be called after it is gone. Every
    // environment and name gets the same URL; the arguments are merely recorded.
    return [this](std::string_view environment, std::string_view name) {
        {
            std::lock_guard lock(mutex_);
            lookups_.emplace_back(environment, name);
        }
        return baseURL();
    };
}

std::vector<std::pair<std::string, std::string>> ErpServerStandIn::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

std::string ErpServerStandIn::manifestOf(const fs::path& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    // The error code takes the place of exceptions while walking: a folder that is missing or
    // cannot be read ends the loop, leaving the manifest with what was found so far.
    for (fs::recursive_directory_iterator item(folder, error), end; !error && item != end; item.increment(error)) {
        if (!item->is_regular_file()) continue;
        const std::string relative = fs::relative(item->path(), folder).generic_string();
        // Only the list.txt at the top is left out; one in a subfolder, such as "a/list.txt", is
        // listed like any other file.
        if (relative != "list.txt") paths.push_back(relative);
    }
    std::sort(paths.begin(), paths.end());
    std::string manifest;
    for (const auto& relative : paths) {
        // One line per file, path, size and SHA-1 joined by "|": a 3-byte file a/b.bin starts with
        // "a/b.bin|3|".
        manifest += relative + "|" + text::fromInteger(FileHash::size(folder / relative).value_or(0)) + "|" +
                    FileHash::sha1(folder / relative) + "\n";
    }
    return manifest;
}

void ErpServerStandIn::setManifest(std::optional<std::string> verbatim) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(verbatim);
}

void ErpServerStandIn::setManifestStatus(std::optional<int> status) {
    std::lock_guard lock(mutex_);
    manifestStatus_ = status;
}

void ErpServerStandIn::setFileStatus(const std::string& relativePath, std::optional<int> status) {
    std::lock_guard lock(mutex_);
    if (status) {
        // The key is the path below the downloads prefix without a leading slash, in the same form
        // as requestedFiles returns it.
        fileStatus_[relativePath] = *status;
    } else {
        fileStatus_.erase(relativePath);
    }
}

void ErpServerStandIn::breakTransfer(std::optional<std::size_t> number) {
    std::lock_guard lock(mutex_);
    breakAt_ = number;
    // Counting restarts, so 1 means the next file request. Just that one is broken off, as the
    // count moves past the number afterwards; 0 never matches.
    fileRequestsSinceBreak_ = 0;
}

void ErpServerStandIn::stallTransfer(std::optional<std::size_t> number) {
    std::lock_guard lock(mutex_);
    stallAt_ = number;
    fileRequestsSinceStall_ = 0;
}

void ErpServerStandIn::onFileRequest(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<std::string> ErpServerStandIn::requestedFiles() const {
    std::vector<std::string> files;
    for (const auto& request : server_.requests()) {
        // Requests for the manifest are left out here and counted by manifestRequests.
        if (request.path.starts_with(downloadsPrefix) && request.path != manifestPath) {
            files.push_back(request.path.substr(downloadsPrefix.size()));
        }
    }
    return files;
}

std::vector<std::string> ErpServerStandIn::requestedFileTargets() const {
    std::vector<std::string> targets;
    for (const auto& request : server_.requests()) {
        if (request.path.starts_with(downloadsPrefix) && request.path != manifestPath) targets.push_back(request.target);
    }
    return targets;
}

std::size_t ErpServerStandIn::manifestRequests() const { return server_.requests(std::string(manifestPath)).size(); }

void ErpServerStandIn::answerDownloads(const httplib::Request& request, httplib::Response& response) {
    if (request.path == manifestPath) {
        std::optional<std::string> manifest;
        std::optional<int> status;
        {
            std::lock_guard lock(mutex_);
            manifest = manifest_;
            status = manifestStatus_;
        }
        // A status set for the manifest wins over a text set for it.
        if (status) {
            response.status = *status;
            response.set_content("list.txt answered " + text::fromInteger(*status), "text/plain");
            return;
        }
        response.status = 200;
        // Without a fixed text the manifest is computed anew for each request, so changes in the
        // folder show at once.
        response.set_content(manifest ? *manifest : manifestOf(folder_), "text/plain; charset=utf-8");
        return;
    }

    const std::string relative = request.path.substr(downloadsPrefix.size());
    std::function<void(const std::string&)> hook;
    std::optional<int> status;
    bool breakOff = false;
    bool stall = false;
    {
        std::lock_guard lock(mutex_);
        hook = hook_;
        if (const auto found = fileStatus_.find(relative); found != fileStatus_.end()) status = found->second;
        // Both counters advance for every file request, including those that end with a fixed
        // status below, so such requests use up a place in the count.
        ++fileRequestsSinceBreak_;
        breakOff = breakAt_ && fileRequestsSinceBreak_ == *breakAt_;
        ++fileRequestsSinceStall_;
        stall = stallAt_ && fileRequestsSinceStall_ == *stallAt_;
    }
    // Called without the lock, so the hook may use the setters of this object. A status it sets
    // takes effect from the next request, while a file it changes on disk is already served
    // changed by this one.
    if (hook) hook(relative);
    if (status) {
        response.status = *status;
        response.set_content("file answered " + text::fromInteger(*status), "text/plain");
        return;
    }
    if (breakOff) {
        // The provider runs after this handler has returned, so the data is shared with it and not
        // left on the stack. Half is rounded down: 7 bytes become 3, and a file of 1 byte sends
        // nothing.
        auto half = std::make_shared<std::string>(readWholeFile(folder_ / relative).value_or(""));
        half->resize(half->size() / 2);
        response.status = 200;
        // Chunked, so no Content-Length promises a size: the body just stops
        // without its last chunk when the connection closes.
        response.set_chunked_content_provider("application/octet-stream",
                                              [half](std::size_t offset, httplib::DataSink& sink) {
                                                  if (offset == 0 && !half->empty()) sink.write(half->data(), half->size());
                                                  // The first call sends the half and returns true; on
                                                  // the next one offset is past 0 and false makes the
                                                  // server give up the response.
                                                  return offset == 0 && !half->empty();
                                              });
        return;
    }
    if (stall) {
        auto half = std::make_shared<std::string>(readWholeFile(folder_ / relative).value_or(""));
        // At least one byte is sent, even for an empty file, so that offset leaves 0 and the next
        // call reaches the waiting branch.
        half->resize(std::max<std::size_t>(1, half->size() / 2));
        response.status = 200;
        response.set_chunked_content_provider(
            "application/octet-stream", [this, half](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write(half->data(), half->size());
                // Returning true without writing keeps the response open, and the server calls
                // again; the short sleep keeps this from spinning and lets it notice closing_ or a
                // client that has left within about 10 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return !closing_ && sink.is_writable();
            });
        return;
    }
    serveFile_(request, response);
}

}  // namespace orvenkast::test
