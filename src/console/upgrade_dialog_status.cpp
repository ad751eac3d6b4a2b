/*
 * Maps one upgrade state to what a dialog shows next; nothing is kept here between calls, as the
 * dot count belongs to the caller.
 */
#include "console/upgrade_dialog_status.h"

#include "upgrade/firmware_upload.h"

namespace zentrel {

UpgradeDisplayStep UpgradeDisplayFor(int state, int32_t position, int* dotCount, int maxDots) {
  UpgradeDisplayStep step;
  if (state == kStateUploading) {
    step.kind = UpgradeDisplayStep::Kind::Label;
    step.text = QString::asprintf("Uploading - (%d Byte)", static_cast<int>(position));
    return step;
  }
  if (state == kStateInstalling) {
    step.kind = UpgradeDisplayStep::Kind::Label;
    // With maxDots 3, successive calls show 0, 1, 2, 3 and then 0 dots: the count moves on only
    // after the text is built.
    step.text = QStringLiteral("Upgrading") + QString(*dotCount, QLatin1Char('.'));
    *dotCount = *dotCount >= maxDots ? 0 : *dotCount + 1;
    return step;
  }
  if (const char* outcome = UpgradeOutcomeText(state)) {
    step.kind = UpgradeDisplayStep::Kind::Outcome;
    step.text = QString::fromUtf8(outcome);
    step.success = state == kStateSucceeded;
  }
  return step;
}

}  // namespace zentrel
