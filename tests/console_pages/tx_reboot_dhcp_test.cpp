// Rebooting a transmitter with DHCP on: whatever the "IP:" field and the
// DHCP box show without having been written, the page goes on addressing the
// device where it found it.
#include <QtTest>

#include "button_text_log.h"
#include "console/tx_setup_page.h"
#include "page_bench.h"

using namespace zentrel;
using namespace zentrel::test;
namespace ids = zentrel::ids;

class TxRebootDhcpTest : public QObject {
  Q_OBJECT
 private slots:
  void DhcpOnKeepsTheAddress();
};

void TxRebootDhcpTest::DhcpOnKeepsTheAddress() {
  PageBench<IPTV_Tx_SetupDlg> bench;
  QVERIFY(bench.Start());
  bench.Pick(0);
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 5000);
  QVERIFY(bench.Control<QAbstractButton>(ids::kTxDhcp)->isChecked());
  const uint8_t typed[4] = {127, 0, 1, 50};
  bench.Control<AddressField>(ids::kTxIpField)->SetAddress(typed);
  bench.Control<QAbstractButton>(ids::kTxDhcp)->click();
  QVERIFY(!bench.Control<QAbstractButton>(ids::kTxDhcp)->isChecked());

  bench.Click(ids::kTxReboot);
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxReboot), QStringLiteral("Reboot(0)"), 15000);
  QTRY_COMPARE_WITH_TIMEOUT(bench.Text(ids::kTxReboot), QStringLiteral("Reboot"), 3000);
  QCOMPARE(bench.page().DeviceList().items[0].deviceIp[3], uint8_t{1});
  QTRY_VERIFY_WITH_TIMEOUT(bench.ActionButtonsEnabled(true), 8000);
}

QTEST_MAIN(TxRebootDhcpTest)
#include "tx_reboot_dhcp_test.moc"
