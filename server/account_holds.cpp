/*
 * Keeps one running total per kind and user, which reserve raises and a Hold lowers again when it
 * is released, settled, overwritten or destroyed. One mutex covers every total, and a Hold points
 * back to its AccountHolds, which must therefore outlive it.
 */
#include "server/account_holds.h"

#include <utility>

namespace quillon::server {

AccountHolds::Hold::Hold(AccountHolds* owner, Kind kind, std::int64_t userId, std::int64_t amount)
    : m_owner(owner), m_kind(kind), m_userId(userId), m_amount(amount)
{
}

AccountHolds::Hold::Hold(Hold&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)),
      m_kind(other.m_kind),
      m_userId(other.m_userId),
      m_amount(other.m_amount)
{
}

AccountHolds::Hold& AccountHolds::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        // The amount held so far must be returned before the fields that describe it are
        // overwritten.
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_kind = other.m_kind;
        m_userId = other.m_userId;
        m_amount = other.m_amount;
    }
    return *this;
}

AccountHolds::Hold::~Hold()
{
    release();
}

void AccountHolds::Hold::release()
{
    if (!m_owner)
        return;
    std::lock_guard lock(m_owner->m_mutex);
    m_owner->releaseLocked(*this);
}

std::optional<AccountHolds::Hold> AccountHolds::reserve(Kind kind, std::int64_t userId, std::int64_t amount,
                                                        const Limit& limit)
{
    std::lock_guard lock(m_mutex);
    auto& held = m_held[{kind, userId}];
    // The limit runs with the mutex held, so it must not call back into this object.
    const auto allowed = limit(held);
    if (!allowed || amount < 0 || held + amount > *allowed) {
        // The lookup above may have created a zero entry, which a refusal removes again.
        if (held == 0)
            m_held.erase({kind, userId});
        return std::nullopt;
    }
    held += amount;
    return Hold(this, kind, userId, amount);
}

void AccountHolds::releaseLocked(Hold& hold)
{
    // settle comes here without checking the owner, so an already released hold must change
    // nothing.
    if (!hold.m_owner)
        return;
    const auto key = std::make_pair(hold.m_kind, hold.m_userId);
    auto found = m_held.find(key);
    if (found != m_held.end()) {
        found->second -= hold.m_amount;
        if (found->second <= 0)
            m_held.erase(found);
    }
    hold.m_owner = nullptr;
}

std::int64_t AccountHolds::held(Kind kind, std::int64_t userId) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_held.find({kind, userId});
    return found == m_held.end() ? 0 : found->second;
}

} // namespace quillon::server
