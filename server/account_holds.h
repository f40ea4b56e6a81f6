#pragma once
// What an account's uploads in progress hold back: recognition seconds reserved against
// its balance until the bill is settled, transcript bytes waiting in memory, and disk
// bytes promised to recordings still arriving. Concurrent uploads of one account can
// then never together spend more than the balance, memory or quota allows.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace quillon::server {

class AccountHolds {
public:
    enum class Kind { Seconds, PendingBytes, StorageBytes };

    // Released when it goes.
    class Hold {
    public:
        Hold() = default;
        Hold(AccountHolds* owner, Kind kind, std::int64_t userId, std::int64_t amount);
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();
        void release();
        std::int64_t amount() const { return m_amount; }

    private:
        friend class AccountHolds;
        AccountHolds* m_owner = nullptr;
        Kind m_kind = Kind::Seconds;
        std::int64_t m_userId = 0;
        std::int64_t m_amount = 0;
    };

    // `amount` more of `kind` when what the account already holds plus it stays within
    // `limit(held)`; `limit` runs under this object's lock (a fresh balance read, say), gets
    // what the account holds now, and returns nullopt when it cannot tell.
    using Limit = std::function<std::optional<std::int64_t>(std::int64_t held)>;
    std::optional<Hold> reserve(Kind kind, std::int64_t userId, std::int64_t amount, const Limit& limit);

    // Runs `settle` (the debit) under the lock and then releases `hold`, so that no
    // reservation sees the balance before the debit with the hold already gone.
    template <typename Settle>
    auto settle(Hold& hold, Settle settle)
    {
        std::lock_guard lock(m_mutex);
        auto result = settle();
        releaseLocked(hold);
        return result;
    }

    std::int64_t held(Kind kind, std::int64_t userId) const;

private:
    void releaseLocked(Hold& hold);

    mutable std::mutex m_mutex;
    std::map<std::pair<Kind, std::int64_t>, std::int64_t> m_held;
};

} // namespace quillon::server
