// The confirmation of a stop of the EM iterations of the cross-classified programs: when the
// likelihood has settled, the estimates must have settled too. Each component's last change,
// carried on at the rate of its last two changes, must stay below a tolerance relative to its
// size; only two plain EM steps in a row (no extrapolation, no undone step) give the rates. The
// tolerance is the run's stopping value (STOPVAL:/STOPMICRO:), so that a looser value stops
// sooner and a tighter one later, as the likelihood test alone would.
#pragma once
#include <vector>

namespace veq::em {

class StopConfirmation {
 public:
  // Forgets the changes seen (a new fit or macro iteration).
  void reset();
  // The change of one iteration from the estimates before to those after; plain when the
  // iteration was a plain EM step from where the previous one ended.
  void record(const std::vector<double>& before, const std::vector<double>& after, bool plain);
  // True when the estimates theta are projected to move by no more than tol relative to their size.
  bool confirmed(const std::vector<double>& theta, double tol) const;

 private:
  std::vector<double> dprev_, dcur_;
  bool prevplain_ = false, curplain_ = false;
};

// The stop test of an iteration t (of limit) whose log-likelihood went from Lprev to L: the
// percentage change lies in [0, stopval] (a change below 1e-10 in size counts as 1e-10), t is not
// the limit, and the estimates theta are confirmed at the tolerance stopval.
bool stopnow(double L, double Lprev, double stopval, int t, int limit, const StopConfirmation& confirmation,
             const std::vector<double>& theta);

}  // namespace veq::em
