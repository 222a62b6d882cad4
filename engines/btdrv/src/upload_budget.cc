#include "upload_budget.h"

#include <libtorrent/peer_connection_handle.hpp>

#include <algorithm>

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
  return tokens_ > 0;
}

bool PayloadBudget::Available(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!CapsLocked()) return true;
  RefillLocked(now);
  return tokens_ > 0;
}

namespace {

// One connection: chokes the peer when the data sent to it spends the budget (its requests not
// yet served are refused, as a choke does), and offers it an unchoke again (libtorrent's choker
// decides) at the first once-a-second tick that finds the budget refilled.
class BudgetPeer final : public lt::peer_plugin {
 public:
  BudgetPeer(lt::peer_connection_handle peer, std::shared_ptr<PayloadBudget> budget)
      : peer_(std::move(peer)), budget_(std::move(budget)) {}

  void sent_payload(int bytes) override {
    // A peer that libtorrent's choker unchoked on its own round while the budget was spent is
    // choked again at its first data.
    if (!budget_->Spend(bytes) && !peer_.is_choked()) {
      chokedForBudget_ = true;
      peer_.choke_this_peer();
    }
  }
  void tick() override {
    if (chokedForBudget_ && budget_->Available()) {
      chokedForBudget_ = false;
      peer_.maybe_unchoke_this_peer();
    }
  }

 private:
  lt::peer_connection_handle peer_;
  std::shared_ptr<PayloadBudget> budget_;
  bool chokedForBudget_ = false;  // only touched on libtorrent's network thread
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
