// Rebooting a transmitter with DHCP off: the countdown on the button, and
// the page addressing the device afterwards at the static address written to
// it.
#include <QtTest>
#include <cstring>

#include "button_text_log.h"
#include "console/tx_setup_page.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

class TxRebootTest : public QObject {
  Q_OBJECT
 private slots:
  void StaticAddressIsTheDevicesAddressAfterTheReboot();
};

void TxRebootTest::StaticAddressIsTheDevicesAddressAfterTheReboot() {
  PageBench<IPTV_Tx_SetupDlg> bench;
  QVERIFY(bench.Start());
  bench.sim().ModifyState(0, [](sim::DeviceState& s) { s.dhcp = 0; });
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  QCOMPARE(bench.Text(ids::kTxIpField), QStringLiteral("127.0.1.1"));

  // The operator gives the device a new static address, which it takes at
  // its next start.
  const uint8_t newAddress[4] = {127, 0, 1, 50};
  bench.Control<AddressField>(ids::kTxIpField)->SetAddress(newAddress);
  bench.Click(ids::kTxUpdate);
  QCOMPARE(bench.sim().State(0).ipSetup.address[3], uint8_t{50});
  QCOMPARE(bench.page().DeviceList().items[0].deviceIp[3], uint8_t{1});
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  bench.sim().ClearRequests(0);

  ButtonTextLog log(bench.Control<QAbstractButton>(ids::kTxReboot), &bench.page());
  bench.Click(ids::kTxReboot);
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxReboot), QStringLiteral("Reboot(10)"), 3000);
  // The worker closes Update and Reboot only.
  QVERIFY(!bench.Enabled(ids::kTxUpdate));
  QVERIFY(!bench.Enabled(ids::kTxReboot));
  QVERIFY(bench.Enabled(ids::kTxFirmwareUpgrade));
  QVERIFY(bench.Enabled(ids::kTxFactoryReset));
  QCOMPARE(bench.page().MonitorCount(), 0);

  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxReboot), QStringLiteral("Reboot"), 20000);
  QCOMPARE(log.Texts(),
           QStringList{QStringLiteral("Reboot")} + CountdownTexts(QStringLiteral("Reboot")));
  // Eleven texts a second apart.
  const qint64 span = log.FirstShownAt(QStringLiteral("Reboot(0)")) -
                      log.FirstShownAt(QStringLiteral("Reboot(10)"));
  QVERIFY2(span >= 8000 && span <= 16000, qPrintable(QString::number(span)));
  QCOMPARE(CountCode(bench.sim(), 0, 240), 1);

  QCOMPARE(bench.page().DeviceList().items[0].deviceIp[3], uint8_t{50});
  QCOMPARE(bench.page().MonitorCount(), 1);
  // Only the device at its new address can answer the new monitor's polls.
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 8000);
  QCOMPARE(bench.Text(ids::kTxLanLabel), QStringLiteral("Link Up"));
}

QTEST_MAIN(TxRebootTest)
#include "tx_reboot_test.moc"
