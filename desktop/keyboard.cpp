#include "desktop/keyboard.h"
#include "desktop/keyboard_systems.h"

namespace veltris {

KeyTypist::KeyTypist(std::unique_ptr<Keyboard> keyboard) : keyboard_(std::move(keyboard))
{
    thread_ = std::thread([this] { run(); });
}

KeyTypist::~KeyTypist()
{
    {
        std::lock_guard lock(mutex_);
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
    changed_.notify_all();
}

void KeyTypist::Flush()
{
    std::unique_lock lock(mutex_);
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
        lock.unlock();
        const std::string problem = keyboard_->Unavailable().empty() ? keyboard_->Type(keys) : keyboard_->Unavailable();
        lock.lock();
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

std::unique_ptr<Keyboard> NoKeyboard(std::string why) { return std::make_unique<Refusing>(std::move(why)); }
std::unique_ptr<GlobalKey> NoGlobalKey(std::string why) { return std::make_unique<Refusing>(std::move(why)); }

} // namespace veltris
