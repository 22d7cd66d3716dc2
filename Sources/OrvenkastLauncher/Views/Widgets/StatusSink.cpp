#include "Views/Widgets/StatusSink.hpp"

#include <QPointer>

#include <memory>

#include "ViewModel/MainThread.hpp"

namespace orvenkast {

StatusCallback viewStatusSink(QObject* context, std::function<void(const std::string& text)> apply) {
    // Shared so that the callback's copies, on any thread, never copy the
    // QPointer or the function concurrently with the main thread's use.
    struct Target {
        QPointer<QObject> context;
        std::function<void(const std::string&)> apply;
    };
    auto target = std::make_shared<const Target>(Target{context, std::move(apply)});
    return [target](std::string text) {
        mainthread::postTask([target, text = std::move(text)] {
            if (target->context && target->apply) target->apply(text);
        });
    };
}

}  // namespace orvenkast
