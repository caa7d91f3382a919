#include "desktop/keyboard.h"
#include "desktop/keyboard_systems.h"

#include <QKeySequence>

namespace veltris {

KeyTypist::KeyTypist(std::unique_ptr<Keyboard> keyboard) : keyboard_(std::move(keyboard))
{
    thread_ = std::thread([this] { run(); });
}

KeyTypist::~KeyTypist()
{
    {
        std::lock_guard lock(mutex_);
        // Stopping doesn't discard the queue: run() returns once waiting_ is empty, so join()
        // lasts until the remaining texts are done.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void KeyTypist::Type(std::string keys)
{
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(keys));
    }
    // A Flush caller may wait on the same variable, so waking just one thread could miss the
    // worker.
    changed_.notify_all();
}

void KeyTypist::Flush()
{
    std::unique_lock lock(mutex_);
    // run() takes a text off the queue before typing it, so an empty queue alone doesn't mean the
    // last one is out.
    changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
}

std::string KeyTypist::LastProblem() const
{
    std::lock_guard lock(mutex_);
    return problem_;
}

void KeyTypist::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;
        std::string keys = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        // Typing is slow; unlocked, Type() and LastProblem() needn't wait for it.
        lock.unlock();
        const std::string problem = keyboard_->Unavailable().empty() ? keyboard_->Type(keys) : keyboard_->Unavailable();
        lock.lock();
        // Success overwrites an earlier failure with "".
        problem_ = problem;
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace veltris

namespace veltris {

namespace {
class Refusing : public Keyboard, public GlobalKey {
public:
    explicit Refusing(std::string why) : why_(std::move(why)) {}
    std::string Unavailable() const override { return why_; }
    std::string Type(std::string_view) override { return why_; }
    std::string Grab(const std::string&, std::function<void()>) override { return why_; }
    void Release() override {}

private:
    std::string why_;
};
} // namespace

std::optional<KeyCombination> GlobalKeyCombination(const std::string& text)
{
    const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(text), QKeySequence::PortableText);
    // Empty text gives 0 and "Ctrl+K, Ctrl+C" gives 2; both are refused.
    if (sequence.count() != 1)
        return std::nullopt;
    const QKeyCombination k = sequence[0];
    KeyCombination c;
    c.control = k.keyboardModifiers() & Qt::ControlModifier;
    c.shift = k.keyboardModifiers() & Qt::ShiftModifier;
    c.alt = k.keyboardModifiers() & Qt::AltModifier;
    c.logo = k.keyboardModifiers() & Qt::MetaModifier;
    using Key = KeyCombination::Key;
    const int key = k.key();
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        c.key = Key::Function;
        // Counted from zero: "Ctrl+Shift+F9" gives 8.
        c.offset = key - Qt::Key_F1;
    } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        c.key = Key::Letter;
        c.offset = key - Qt::Key_A;
    } else if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        c.key = Key::Digit;
        c.offset = key - Qt::Key_0;
    } else if (key == Qt::Key_Insert) {
        c.key = Key::Insert;
    } else if (key == Qt::Key_Pause) {
        c.key = Key::Pause;
    } else if (key == Qt::Key_ScrollLock) {
        c.key = Key::ScrollLock;
    } else {
        return std::nullopt;
    }
    const bool modified = c.control || c.shift || c.alt || c.logo;
    // "A" is refused, while "Shift+A" and a bare "F9" pass.
    if (!modified && (c.key == Key::Letter || c.key == Key::Digit))
        return std::nullopt;
    return c;
}

std::unique_ptr<Keyboard> NoKeyboard(std::string why) { return std::make_unique<Refusing>(std::move(why)); }
std::unique_ptr<GlobalKey> NoGlobalKey(std::string why) { return std::make_unique<Refusing>(std::move(why)); }

} // namespace veltris
