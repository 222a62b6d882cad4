#include "upload_budget.h"

#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>

#include <algorithm>
#include <vector>

namespace btdrv {

void PayloadBudget::SetRate(int bytesPerSecond) {
  std::lock_guard lock(mu_);
  RefillLocked(Clock::now());
  rate_ = std::max(bytesPerSecond, 0);
  tokens_ = std::min(tokens_, static_cast<double>(rate_));
}

void PayloadBudget::SetActive(bool active) {
  std::lock_guard lock(mu_);
  if (active && !active_) {
    // A budget starts with one second's worth, like a limiter that has been idle.
    tokens_ = rate_;
    refilled_ = Clock::now();
  }
  active_ = active;
}

void PayloadBudget::RefillLocked(Clock::time_point now) {
  if (refilled_ != Clock::time_point{} && now > refilled_) {
    const double seconds = std::chrono::duration<double>(now - refilled_).count();
    tokens_ = std::min(tokens_ + seconds * rate_, static_cast<double>(rate_));
  }
  refilled_ = now;
}

bool PayloadBudget::Spend(int bytes, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!CapsLocked()) return true;
  RefillLocked(now);
  tokens_ -= bytes;
  return tokens_ >= 0;
}

void PayloadBudget::Refund(int bytes) {
  std::lock_guard lock(mu_);
  tokens_ = std::min(tokens_ + bytes, static_cast<double>(rate_));
}

bool PayloadBudget::Available(int bytes, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!CapsLocked()) return true;
  RefillLocked(now);
  return tokens_ >= bytes;
}

namespace {

// The size of the blocks peers ask for; a peer is unchoked again only when one fits.
constexpr int kBlockBytes = 16 * 1024;
// Requests remembered per peer until they are served or refused; a peer that cancels without
// being answered (no fast extension) leaves entries behind, the oldest of which go first.
constexpr size_t kMaxCharged = 1024;

bool SameRequest(const lt::peer_request& a, const lt::peer_request& b) {
  return a.piece == b.piece && a.start == b.start && a.length == b.length;
}

// One connection. Every block the peer asks for while unchoked is charged when asked for, before
// libtorrent reads it: a request the budget cannot pay for chokes the peer, and libtorrent then
// refuses it and every request of the peer still queued, which are refunded. So no block goes out
// that the budget has not paid for. At the first once-a-second tick that finds a block's worth in
// the budget, the peer is offered an unchoke again (libtorrent's choker decides).
class BudgetPeer final : public lt::peer_plugin {
 public:
  BudgetPeer(lt::peer_connection_handle peer, std::shared_ptr<PayloadBudget> budget)
      : peer_(std::move(peer)), budget_(std::move(budget)) {}

  bool on_request(const lt::peer_request& request) override {
    // A choked peer's request is refused by libtorrent (or served from its allowed-fast pieces,
    // a handful that the protocol lets a choked peer have).
    if (peer_.is_choked()) return false;
    if (charged_.size() == kMaxCharged) charged_.erase(charged_.begin());
    charged_.push_back(request);
    if (!budget_->Spend(request.length)) {
      chokedForBudget_ = true;
      peer_.choke_this_peer();
    }
    return false;  // libtorrent serves it, or refuses it when the peer was just choked
  }
  void sent_piece(const lt::peer_request& request) override { Forget(request); }
  void sent_reject_request(const lt::peer_request& request) override {
    if (Forget(request)) budget_->Refund(request.length);
  }
  void tick() override {
    if (chokedForBudget_ && budget_->Available(kBlockBytes)) {
      chokedForBudget_ = false;
      peer_.maybe_unchoke_this_peer();
    }
  }

 private:
  bool Forget(const lt::peer_request& request) {
    auto it = std::find_if(charged_.begin(), charged_.end(),
                           [&](const lt::peer_request& r) { return SameRequest(r, request); });
    if (it == charged_.end()) return false;
    charged_.erase(it);
    return true;
  }

  // Everything below is only touched on libtorrent's network thread.
  lt::peer_connection_handle peer_;
  std::shared_ptr<PayloadBudget> budget_;
  std::vector<lt::peer_request> charged_;  // asked for and paid, not yet served or refused
  bool chokedForBudget_ = false;
};

class BudgetTorrent final : public lt::torrent_plugin {
 public:
  explicit BudgetTorrent(std::shared_ptr<PayloadBudget> budget) : budget_(std::move(budget)) {}

  std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& peer) override {
    return std::make_shared<BudgetPeer>(peer, budget_);
  }

 private:
  std::shared_ptr<PayloadBudget> budget_;
};

}  // namespace

std::shared_ptr<lt::torrent_plugin> MakeBudgetPlugin(std::shared_ptr<PayloadBudget> budget) {
  return std::make_shared<BudgetTorrent>(std::move(budget));
}

}  // namespace btdrv
