// What a fit tells the part of the program that reports on it, while it runs and when it ends.
//
// Estimation never includes the report code: it calls an observer, which the driver hands it
// (made in results/) before the fit; where a program's estimation returns a results record, the
// driver hands that to results/ after the fit.
#pragma once

namespace veq::run {

// The root of every program's observer: each program derives its own with the reports of its
// tables (covariance matrices, fixed-effect tables, hypothesis tests); a method the concrete
// observer leaves as the program's base has it reports nothing, so a test can watch one report
// and ignore the rest.
class FitObserver {
 public:
  virtual ~FitObserver() = default;
};

// The observer of the fit under way for a program whose estimation reports from many steps: the
// engine's entry binds the observer it was handed for the fit's lifetime (Binding), or the driver
// attaches one for the whole run (attach), and the steps reach it through current(); with none
// bound (a test that runs a step alone), a T that reports nothing.
template <class T>
class BoundObserver {
 public:
  static T& current() { return *slot(); }
  // Binds observer until the next binding (nullptr: the silent one). The observer must outlive
  // the fits.
  static void attach(T* observer) { slot() = observer ? observer : &silent(); }
  class Binding {
   public:
    explicit Binding(T& observer) : previous(slot()) { slot() = &observer; }
    ~Binding() { slot() = previous; }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

   private:
    T* previous;
  };

 private:
  static T& silent() {
    static T quiet;
    return quiet;
  }
  static T*& slot() {
    static T* bound = &silent();
    return bound;
  }
};

}  // namespace veq::run
