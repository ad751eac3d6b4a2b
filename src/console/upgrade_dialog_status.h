// What the upgrade dialogs' display shows for one look at the progress
// record.  Kept apart from the widgets so the texts and the dot cycle can be
// checked without a running upload.
#pragma once

#include <QString>
#include <cstdint>

namespace zentrel {

struct UpgradeDisplayStep {
  enum class Kind {
    Label,    // set the status label to text
    Outcome,  // the upgrade has ended: show text in the result box
    Nothing,  // a state with no display; keep polling
  };
  Kind kind = Kind::Nothing;
  QString text;
  bool success = false;  // for an outcome: information rather than error icon
};

// dotCount is the dialog's running count of dots after "Upgrading": it is
// used and advanced for the installing state, and wraps to 0 after the text
// with maxDots dots.
UpgradeDisplayStep UpgradeDisplayFor(int state, int32_t position, int* dotCount, int maxDots);

}  // namespace zentrel
