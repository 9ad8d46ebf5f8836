// What a fit tells the part of the program that reports on it, while it runs and when it ends.
//
// Estimation never includes the report code: it holds a reference to an observer and calls it;
// the driver hands it the program's concrete observer (made in results/) before the fit and,
// after it, hands the fit's results record to results/. Each program derives its own observer
// from this one and adds the reports of its own tables (its covariance matrices, its fixed-effect
// tables, its hypothesis tests); the events every fit has are named here once. A method left as
// it stands here reports nothing, so a test can watch one event and ignore the rest.
#pragma once

namespace veq::run {

// The stages a fit passes through, in order; a program passes only through its own.
enum class FitStage {
  startvalues,  // the starting values are computed (and shown)
  micro,        // the micro iterations of one macro iteration have ended
  macro,        // one macro iteration of a non-linear fit has ended
  final,        // the iterations have ended; the final estimates stand
};

class FitObserver {
 public:
  virtual ~FitObserver() = default;
  // An iteration has ended with this log-likelihood (or the value the program's stopping rule
  // watches); macroiter is 0 outside a non-linear fit.
  virtual void iteration(int macroiter, int iter, double loglik) {
    (void)macroiter;
    (void)iter;
    (void)loglik;
  }
  // A stage of the fit has ended (for micro and macro, index is the macro iteration).
  virtual void stageend(FitStage stage, int index) {
    (void)stage;
    (void)index;
  }
};

// Where a program's estimation finds its observer: the one the driver attached, or, before one
// is attached (a test that runs a fit alone), one of the program's observer type that reports
// nothing. The attached observer must outlive the fits.
template <class Observer>
class ObserverSlot {
 public:
  Observer& get() { return attached_ ? *attached_ : silent_; }
  void attach(Observer* observer) { attached_ = observer; }

 private:
  Observer* attached_ = nullptr;
  Observer silent_;
};

// The one slot of a program's observer type.
template <class Observer>
ObserverSlot<Observer>& observerslot() {
  static ObserverSlot<Observer> slot;
  return slot;
}

}  // namespace veq::run
