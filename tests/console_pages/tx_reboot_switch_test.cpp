// Picking other transmitters while one reboots, and picking it again before
// its countdown ends: every field on the page belongs to the device picked
// last, the selector lists each device once, and the countdown is drawn only
// on the page of the device that reboots.
#include <QComboBox>
#include <QLineEdit>
#include <QSet>
#include <QtTest>
#include <cstring>

#include "commands/common_commands.h"
#include "console/tx_setup_page.h"
#include "link/address_text.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

namespace {

QString NameOf(const sim::DeviceState& state) {
  return QString::fromLatin1(reinterpret_cast<const char*>(state.record.deviceName));
}

}  // namespace

class TxRebootSwitchTest : public QObject {
  Q_OBJECT
 private slots:
  void FieldsBelongToThePickedDeviceThroughACountdown();
  void TheRebootedEntryTakesTheAddressWrittenToItsDevice();
};

void TxRebootSwitchTest::FieldsBelongToThePickedDeviceThroughACountdown() {
  PageBench<IPTV_Tx_SetupDlg> bench;
  LoopbackOptions options;
  options.transmitters = 3;
  options.receivers = 0;
  QVERIFY(bench.Start(options));
  const uint16_t groups[3] = {11, 22, 33};
  for (int i = 0; i < 3; ++i) {
    bench.sim().ModifyState(i, [&](sim::DeviceState& s) { s.groupId = groups[i]; });
  }
  // The page shows a device's own values as it holds them now.
  auto showsDevice = [&](int i) {
    const sim::DeviceState state = bench.sim().State(i);
    return bench.Text(ids::kTxSelector) == NameOf(state) &&
           bench.Text(ids::kTxNameLabel) == NameOf(state) &&
           bench.Text(ids::kTxIpLabel) ==
               QString::fromStdString(FormatDottedQuad(state.record.deviceIp)) &&
           bench.Text(ids::kTxGroupId) == QString::number(state.groupId);
  };
  auto selectorListsEachOnce = [&] {
    QComboBox* selector = bench.Selector();
    QSet<QString> names;
    for (int item = 0; item < selector->count(); ++item) names.insert(selector->itemText(item));
    return selector->count() == 3 && names.size() == 3;
  };

  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  QVERIFY(showsDevice(0));
  QCOMPARE(bench.Text(ids::kTxGroupId), QStringLiteral("11"));
  bench.Click(ids::kTxReboot);
  QTRY_VERIFY_WITH_TIMEOUT(bench.Text(ids::kTxReboot).startsWith(QStringLiteral("Reboot(")), 5000);

  bench.Pick(1);
  QTRY_VERIFY_WITH_TIMEOUT(showsDevice(1), 5000);
  QCOMPARE(bench.Text(ids::kTxGroupId), QStringLiteral("22"));
  QCOMPARE(bench.Text(ids::kTxReboot), QStringLiteral("Reboot"));
  QVERIFY(selectorListsEachOnce());

  bench.Pick(2);
  QTRY_VERIFY_WITH_TIMEOUT(showsDevice(2), 5000);
  QCOMPARE(bench.Text(ids::kTxReboot), QStringLiteral("Reboot"));

  // Back to the rebooting one while its countdown still runs, once the
  // device itself is back (it restarts in half a second here; the countdown
  // lasts eleven).
  QTest::qWait(1500);
  bench.Pick(0);
  QVERIFY(bench.Text(ids::kTxReboot).startsWith(QStringLiteral("Reboot(")));
  QTRY_VERIFY_WITH_TIMEOUT(showsDevice(0), 20000);
  QVERIFY(selectorListsEachOnce());
  // The countdown ends on its own page, and the page still shows its device.
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxReboot), QStringLiteral("Reboot"), 20000);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 10000);
  QVERIFY(showsDevice(0));
  QVERIFY(selectorListsEachOnce());
  QCOMPARE(CountCode(bench.sim(), 0, kCodeReboot), 1);
  QCOMPARE(CountCode(bench.sim(), 1, kCodeReboot), 0);
  QCOMPARE(CountCode(bench.sim(), 2, kCodeReboot), 0);
}

// DHCP off on both transmitters.  The first is given a new static address
// with Update and rebooted; during its countdown the operator picks the
// second and types an address into its "IP:" field without writing it.  At
// the countdown's end the first entry takes the address written to its own
// device, never what the page shows then, and the second keeps its own.
void TxRebootSwitchTest::TheRebootedEntryTakesTheAddressWrittenToItsDevice() {
  PageBench<IPTV_Tx_SetupDlg> bench;
  LoopbackOptions options;
  options.transmitters = 2;
  options.receivers = 0;
  QVERIFY(bench.Start(options));
  for (int i = 0; i < 2; ++i) {
    bench.sim().ModifyState(i, [](sim::DeviceState& s) {
      s.dhcp = 0;
      std::memcpy(s.ipSetup.address, s.record.deviceIp, 4);
    });
  }
  auto entryAddress = [&](int i) {
    return QString::fromStdString(FormatDottedQuad(bench.page().DeviceList().items[i].deviceIp));
  };
  auto selectorListsEachOnce = [&] {
    QComboBox* selector = bench.Selector();
    return selector->count() == 2 && selector->itemText(0) == QStringLiteral("TX-01") &&
           selector->itemText(1) == QStringLiteral("TX-02");
  };
  auto type = [&](int fieldId, int octet, const QString& text) {
    QLineEdit* edit = bench.Control<AddressField>(fieldId)->Octet(octet);
    edit->clear();
    QTest::keyClicks(edit, text);
  };

  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  QVERIFY(!bench.Control<QAbstractButton>(ids::kTxDhcp)->isChecked());
  type(ids::kTxIpField, 3, QStringLiteral("11"));
  bench.Click(ids::kTxUpdate);
  QCOMPARE(bench.page().StatusText(), QStringLiteral("Updated: IP setup."));
  QCOMPARE(bench.Text(ids::kTxIpField), QStringLiteral("127.0.1.11"));  // as read back
  QCOMPARE(entryAddress(0), QStringLiteral("127.0.1.1"));               // until the device restarts
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  bench.Click(ids::kTxReboot);
  QTRY_VERIFY_WITH_TIMEOUT(bench.Text(ids::kTxReboot).startsWith(QStringLiteral("Reboot(")), 5000);

  bench.Pick(1);
  QCOMPARE(bench.Text(ids::kTxIpField), QStringLiteral("127.0.1.2"));
  QVERIFY(!bench.Control<QAbstractButton>(ids::kTxDhcp)->isChecked());
  type(ids::kTxIpField, 3, QStringLiteral("60"));

  // The countdown's end is seen on the first entry, which changes then.
  QTRY_COMPARE_WITH_TIMEOUT(entryAddress(0), QStringLiteral("127.0.1.11"), 25000);
  QCOMPARE(entryAddress(1), QStringLiteral("127.0.1.2"));
  QVERIFY(selectorListsEachOnce());
  QCOMPARE(bench.Text(ids::kTxIpLabel), QStringLiteral("127.0.1.2"));
  QCOMPARE(bench.Text(ids::kTxIpField), QStringLiteral("127.0.1.60"));  // still the operator's

  // The first device answers at its new address, under its own name.
  bench.Pick(0);
  QCOMPARE(bench.Text(ids::kTxNameLabel), QStringLiteral("TX-01"));
  QCOMPARE(bench.Text(ids::kTxIpLabel), QStringLiteral("127.0.1.11"));
  QCOMPARE(bench.page().Settings().deviceName.read, true);
  QVERIFY(selectorListsEachOnce());
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 10000);
  QCOMPARE(entryAddress(1), QStringLiteral("127.0.1.2"));
  QCOMPARE(CountCode(bench.sim(), 0, kCodeReboot), 1);
  QCOMPARE(CountCode(bench.sim(), 1, kCodeReboot), 0);
  QCOMPARE(CountCode(bench.sim(), 1, kCodeSetIpSetup), 0);
}

QTEST_MAIN(TxRebootSwitchTest)
#include "tx_reboot_switch_test.moc"
