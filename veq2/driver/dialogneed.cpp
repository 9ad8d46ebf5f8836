/*
 * Tests the command file's keyword flags against the model state and stops at the first gap,
 * changing nothing. The outcome family and v-known status waive some tests, so a missing keyword
 * counts only where it applies.
 */
#include "veq2/driver/dialogneed.h"

#include "veq2/model/modelspec.h"
#include "veq2/model/mdmstate.h"
#include "veq2/model/family.h"

namespace veq2 {

bool dialogueneeded() {
  const CmdGiven& g = given;
  // Either flag is enough, and it waives the outcome, level-1 deletion and constraint tests below.
  const bool vk = flags.vknownmdm || mdmflags.vknownmdm;
  const veq::OutcomeFamily family = outcomefamily();
  const bool ordinal = family.kind == veq::FamilyKind::ordinal || family.kind == veq::FamilyKind::qorva;
  const bool multinomial = family.kind == veq::FamilyKind::multinomial;
  if (!g.hadnonlin && !g.hadlevel1) return true;           // non-linear type
  if (mia.outcome == 0 && !vk) return true;                // outcome
  if (!g.hadlevel1) return true;                           // level-1 predictors
  if (!g.hadnobase && !ordinal) return true;               // level-1 intercept
  if (!g.hadlevel2) return true;                           // level-2 predictors
  // With ngammas at 0, a missing random-effects group is no gap.
  if (mc.ngammas > 0 && !g.hadrandom) return true;         // random effects
  if (!g.hadl1deletion && !vk && !mdmflags.deletenow) return true;
  if (!g.hadextra) return true;                            // variables to consider
  if (!g.hadheterol1var && family.linear()) return true;
  if (!g.hadconstrain && !vk) return true;
  if (!g.hadhypoth) return true;
  if (!g.hadlvr && !multinomial) return true;
  // One of the two alone is not enough: hadresfil1 set and hadresfil2 clear still returns true.
  if (!g.hadresfil1 || !g.hadresfil2) return true;
  if (!g.hadnumit) return true;
  if (!g.hadlev1ols) return true;
  if (!g.hadtitle) return true;
  return false;
}

}  // namespace veq2
