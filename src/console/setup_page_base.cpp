/*
 * Builds and runs the part of a device setup page that the transmitter and receiver pages share,
 * driven by the ids and texts of a SetupPageProfile. BuildPage lays out the controls and
 * FinishInitDialog finds them again by id, so both come before anything that uses the member
 * pointers. Picking a device starts a job on a worker thread; its result returns through shared_
 * to the GUI thread, which alone changes widgets, and then the status monitor starts. Three
 * stamps, jobId_, monitorGeneration and listGeneration_, let a late result be recognised and
 * dropped once the page has moved on.
 */
#include "console/setup_page_base.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "console/control_ids.h"
#include "console/hex_edit.h"
#include "console/setup_page_address_field.h"
#include "console/setup_page_values.h"
#include "console/setup_page_widgets.h"
#include "devices/result_words.h"
#include "devices/setting_words.h"
#include "devices/value_tables.h"
#include "link/command_exchange.h"
#include "link/link_utils.h"
#include "upgrade/firmware_upload.h"

namespace zentrel {

namespace {

// A device list counts as changed when an entry differs in its name, its
// address or wordA.
bool SameListEntry(const DeviceInfo& a, const DeviceInfo& b) {
  // Other fields of the record may differ without the list being rebuilt, so the operator keeps
  // the selected device in that case.
  return std::equal(std::begin(a.deviceName), std::end(a.deviceName), std::begin(b.deviceName)) &&
         std::equal(std::begin(a.deviceIp), std::end(a.deviceIp), std::begin(b.deviceIp)) &&
         a.wordA == b.wordA;
}
// ClearCommonControls puts this in the identity and status labels when no device is loaded.
const QString kNoValue = QStringLiteral("-----");

// Id 0 in a profile stands for a control the page does not have, and the caller gets null. That is
// why feedingTxLabel_ is tested before use.
template <class T>
T* Control(const QWidget* page, int id) {
  return id == 0 ? nullptr : FindControl<T>(page, id);
}

}  // namespace

// Makes no widgets. BuildPage does that later because it calls the virtual AddPageParameters,
// which a base constructor could not dispatch to the derived page.
SetupPageBase::SetupPageBase(const SetupPageProfile& profile, QWidget* parent)
    : QWidget(parent), profile_(profile), shared_(std::make_shared<SetupPageShared>(this)) {}

SetupPageBase::~SetupPageBase() {
  // Shutdown comes first: it makes the cancel check of a running job answer true, so JoinAll waits
  // for work that is already giving up. The page owns deviceList_ and frees it once no thread is
  // left.
  Shutdown();
  threads_.JoinAll();
  DeviceArrayFree(&deviceList_);
}

// Each control gets its profile id as it is made, and FinishInitDialog looks it up by that id at
// the end. A new control that FinishInitDialog should find needs its id set here.
void SetupPageBase::BuildPage() {
  const SetupPageLayout& look = profile_.layout;
  const QString kind = QString::fromLatin1(look.kindWord);
  setWindowTitle(QStringLiteral("%1 Setup Page").arg(kind));
  auto* page = new QVBoxLayout(this);

  // Device selection and information.
  auto* top = new QHBoxLayout;
  QGroupBox* selection =
      MakeGroup(this, QStringLiteral("%1 Device Selection").arg(kind), look.selectionGroup);
  auto* selectionLayout = new QVBoxLayout(selection);
  QComboBox* selector = MakeList(selection, profile_.selector);
  selector->setMinimumContentsLength(20);
  selectionLayout->addWidget(selector);
  selectionLayout->addStretch(1);
  top->addWidget(selection);

  QGroupBox* info = MakeGroup(this, QStringLiteral("%1 Device Info").arg(kind), profile_.infoGroup);
  auto* infoGrid = new QGridLayout(info);
  AddValueRow(infoGrid, 0, QStringLiteral("Device Name:"), look.nameCaption, profile_.nameLabel);
  AddValueRow(infoGrid, 1, QStringLiteral("Device IP:"), look.ipCaption, profile_.ipLabel);
  // Name and address take rows 0 and 1, so the profile's own rows start at 2; two of them would
  // fill rows 2 and 3.
  int infoRow = 2;
  for (const InfoRow& row : look.infoRows) {
    AddValueRow(infoGrid, infoRow++, QString::fromLatin1(row.caption), 0, row.valueId);
  }
  // The live status beside the identity: the page must fit a laptop screen.
  AddValueRow(infoGrid, 0, QStringLiteral("Lan Status:"), look.lanCaption, profile_.lanLabel, 1);
  AddValueRow(infoGrid, 1, QStringLiteral("Video Lock:"), look.lockCaption, profile_.lockLabel, 1);
  AddValueRow(infoGrid, 2, QStringLiteral("HDCP:"), look.hdcpCaption, profile_.hdcpLabel, 1);
  top->addWidget(info, 1);
  page->addLayout(top);

  // Parameters: the IP setup, the page's own boxes, Misc Setup.
  QGroupBox* parameters = MakeGroup(this, QStringLiteral("Parameter Setup"));
  auto* parameterLayout = new QGridLayout(parameters);

  QGroupBox* ipGroup = MakeGroup(parameters, QStringLiteral("IP Setup"));
  auto* ipGrid = new QGridLayout(ipGroup);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("IP:")), 0, 0);
  ipGrid->addWidget(MakeAddressField(ipGroup, profile_.ipField), 0, 1);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("Netmask:")), 1, 0);
  ipGrid->addWidget(MakeAddressField(ipGroup, profile_.netmaskField), 1, 1);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("Gateway:")), 2, 0);
  ipGrid->addWidget(MakeAddressField(ipGroup, profile_.gatewayField), 2, 1);
  ipGrid->addWidget(MakeLabel(ipGroup, QStringLiteral("DHCP:")), 3, 0);
  ipGrid->addWidget(MakeCheckBox(ipGroup, profile_.dhcpBox, QStringLiteral("On")), 3, 1);
  ipGrid->setRowStretch(4, 1);  // rows stay together in a tall window
  parameterLayout->addWidget(ipGroup, 0, 0);

  QGroupBox* miscGroup = MakeGroup(parameters, QStringLiteral("Misc Setup"));
  auto* miscGrid = new QGridLayout(miscGroup);
  // The page's boxes first: controls take the Tab key in the order they
  // are made, the middle column before Misc Setup.
  AddPageParameters(parameters, parameterLayout, miscGrid);
  for (const MiscCell& cell : look.miscCells) {
    QWidget* framed = nullptr;
    switch (cell.control) {
      case MiscControl::GroupId:
        framed = Framed(miscGroup, QStringLiteral("Group ID"),
                        MakeEdit(miscGroup, profile_.groupIdEdit, 4, look.groupIdDigitsOnly));
        break;
      case MiscControl::Baudrate: {
        QStringList baudrates;
        // The item order matters: settingControls_ translates between a rate and an item position
        // through IndexForBaudrate and BaudrateForIndex, so the items go in by table index from 0.
        for (int i = 0; i < kBaudrateItemCount; ++i) baudrates << BaudrateItemText(i);
        framed = Framed(miscGroup, QStringLiteral("Uart Baudrate"),
                        MakeList(miscGroup, profile_.baudrateList, baudrates));
        break;
      }
      case MiscControl::MacAddress: {
        auto* mac = new CHexEdit(miscGroup);
        SetControlId(mac, profile_.macField);
        // Two hex digits for each of the six address bytes.
        mac->setMaxLength(12);
        framed = Framed(miscGroup, QStringLiteral("Mac Address"), mac);
        break;
      }
      case MiscControl::DeviceName:
        framed = Framed(miscGroup, QStringLiteral("Device Name"),
                        MakeEdit(miscGroup, profile_.nameEdit, look.nameMaxLength, false),
                        look.nameGroup);
        break;
    }
    miscGrid->addWidget(framed, cell.row, cell.column, 1, cell.columnSpan);
  }
  miscGrid->setRowStretch(look.miscStretchRow, 1);
  parameterLayout->addWidget(miscGroup, 0, 2);
  page->addWidget(parameters, 1);

  // Actions.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(MakeButton(this, profile_.updateButton, QStringLiteral("Update")));
  buttons->addWidget(MakeButton(this, profile_.rebootButton, QStringLiteral("Reboot")));
  buttons->addWidget(MakeButton(this, profile_.upgradeButton, QStringLiteral("Firmware Upgrade")));
  buttons->addWidget(
      MakeButton(this, profile_.factoryResetButton, QStringLiteral("Factory Reset")));
  page->addLayout(buttons);

  // This has to be last: it looks up the controls made above, and it appends the status line to
  // the page layout, which puts it below the buttons.
  FinishInitDialog();
}

void SetupPageBase::FinishInitDialog() {
  selector_ = Control<QComboBox>(this, profile_.selector);
  nameLabel_ = Control<QLabel>(this, profile_.nameLabel);
  ipLabel_ = Control<QLabel>(this, profile_.ipLabel);
  lanLabel_ = Control<QLabel>(this, profile_.lanLabel);
  lockLabel_ = Control<QLabel>(this, profile_.lockLabel);
  hdcpLabel_ = Control<QLabel>(this, profile_.hdcpLabel);
  feedingTxLabel_ = Control<QLabel>(this, profile_.feedingTxLabel);
  ipField_ = Control<AddressField>(this, profile_.ipField);
  netmaskField_ = Control<AddressField>(this, profile_.netmaskField);
  gatewayField_ = Control<AddressField>(this, profile_.gatewayField);
  dhcpBox_ = Control<QCheckBox>(this, profile_.dhcpBox);
  baudrateList_ = Control<QComboBox>(this, profile_.baudrateList);
  macField_ = Control<QLineEdit>(this, profile_.macField);
  groupIdEdit_ = Control<QLineEdit>(this, profile_.groupIdEdit);
  nameEdit_ = Control<QLineEdit>(this, profile_.nameEdit);
  updateButton_ = Control<QPushButton>(this, profile_.updateButton);
  rebootButton_ = Control<QPushButton>(this, profile_.rebootButton);
  upgradeButton_ = Control<QPushButton>(this, profile_.upgradeButton);
  factoryResetButton_ = Control<QPushButton>(this, profile_.factoryResetButton);

  // The page starts with no monitor counted, an empty list and the buttons off. The buttons come
  // on once a monitor has reported the link as up.
  shared_->monitorCount.store(0);
  DeviceArrayFree(&deviceList_);
  SetActionButtonsEnabled(false);

  // While a job runs, a short note in the information box says so.
  workNote_ = new QLabel(this);
  workNote_->setObjectName(QStringLiteral("workNote"));
  workNote_->hide();
  if (auto* info = Control<QWidget>(this, profile_.infoGroup)) {
    if (auto* grid = qobject_cast<QGridLayout*>(info->layout())) {
      // rowCount is one past the last row in use: with rows 0 to 3 filled it is 4, so the note
      // gets a row of its own across all columns.
      grid->addWidget(workNote_, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  // Below the buttons: what the last action did.
  statusLine_ = new QLabel(this);
  statusLine_->setObjectName(QStringLiteral("statusLine"));
  statusLine_->setWordWrap(true);
  statusLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (layout() != nullptr) layout()->addWidget(statusLine_);

  // activated, not currentIndexChanged: only the operator's pick loads a
  // device, never the page's own rebuilding of the items.
  connect(selector_, &QComboBox::activated, this, [this] { OnDeviceSelected(); });
  connect(updateButton_, &QPushButton::clicked, this, [this] { OnUpdate(); });
  connect(rebootButton_, &QPushButton::clicked, this, [this] { OnReboot(); });
  connect(upgradeButton_, &QPushButton::clicked, this, [this] { OnFirmwareUpgrade(); });
  connect(factoryResetButton_, &QPushButton::clicked, this, [this] { OnFactoryReset(); });
  // With DHCP on, the static address is not what the device uses.
  connect(dhcpBox_, &QCheckBox::toggled, this, [this](bool dhcpOn) {
    // toggled also fires when the page itself changes the box, so the address fields follow a
    // value read from the device as well as a click.
    for (AddressField* field : {ipField_, netmaskField_, gatewayField_}) field->setEnabled(!dhcpOn);
  });
  WatchEdits(dhcpBox_, SettingId::Dhcp);
  for (AddressField* field : {ipField_, netmaskField_, gatewayField_}) {
    // All twelve octet boxes report the same setting, so a change in any of them marks address,
    // netmask and gateway together.
    for (int octet = 0; octet < 4; ++octet) WatchEdits(field->Octet(octet), SettingId::IpSetup);
  }
  WatchEdits(macField_, SettingId::MacAddress);
  WatchEdits(nameEdit_, SettingId::DeviceName);
  // The common entries come first and the profile's follow. An entry with translation functions is
  // a list, one without them a number box; ShowNumber, ControlNumber and ClearControl choose by
  // that.
  settingControls_ = {
      {.setting = SettingId::GroupId, .id = profile_.groupIdEdit},
      {.setting = SettingId::UartBaudrate,
       .id = profile_.baudrateList,
       .itemForValue = IndexForBaudrate,
       .valueForItem = [](int item) { return static_cast<int>(BaudrateForIndex(item)); }},
  };
  settingControls_.insert(settingControls_.end(), profile_.settingControls.begin(),
                          profile_.settingControls.end());
  for (const SettingControl& control : settingControls_) {
    WatchEdits(Control<QWidget>(this, control.id), control.setting);
  }
}

// Listens to signals that Qt sends for the operator's input but not for setText, setCurrentIndex
// or setChecked, so filling the controls from a device never counts as an edit. A setting is noted
// once however often it is changed. A null control, or one of another kind, is passed over.
void SetupPageBase::WatchEdits(QWidget* control, SettingId setting) {
  auto note = [this, setting] {
    if (!Edited(setting)) edited_.push_back(setting);
  };
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    connect(edit, &QLineEdit::textEdited, this, note);
  } else if (auto* list = qobject_cast<QComboBox*>(control)) {
    connect(list, &QComboBox::activated, this, note);
  } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
    connect(box, &QCheckBox::clicked, this, note);
  }
}

bool SetupPageBase::Edited(SettingId setting) const {
  return std::find(edited_.begin(), edited_.end(), setting) != edited_.end();
}

// Compares a fresh registry snapshot with the page's own copy. If they match, the selection stays
// and its monitor starts again; if not, the page takes the new list and the operator has to pick a
// device anew.
void SetupPageBase::OnSetActive() {
  shown_ = true;
  DeviceArray tNewDeviceArray{nullptr, 0};
  DeviceInfoGetAll(RegistryKind(profile_.kind), &tNewDeviceArray);

  // The counts are compared first so that the loop can use one index for both arrays. An empty
  // page list counts as changed even when the registry is empty too.
  bool changed = deviceList_.count == 0 || deviceList_.count != tNewDeviceArray.count;
  for (int i = 0; !changed && i < deviceList_.count; ++i) {
    changed = !SameListEntry(deviceList_.items[i], tNewDeviceArray.items[i]);
  }

  if (changed) {
    // The running job belongs to a device of the old list, so it is given up before that list is
    // freed.
    CancelJob();
    selector_->clear();
    if (deviceList_.count > 0) StopStatusMonitor();
    DeviceArrayFree(&deviceList_);
    // The page takes over the snapshot's items here, so the snapshot is not freed on this branch;
    // the other branch frees it.
    deviceList_ = tNewDeviceArray;
    // Workers carry the generation in their DeviceTarget. Raising it keeps FinishUpdate and
    // FinishReboot from writing through an index that was meant for the old list.
    ++listGeneration_;
    for (int i = 0; i < deviceList_.count; ++i) {
      selector_->addItem(DecodeTextField(deviceList_.items[i].deviceName));
    }
    // A combo box selects its first item by itself when it is filled from empty. This undoes that,
    // so no device counts as selected before the operator picks one.
    selector_->setCurrentIndex(-1);
    ClearDeviceInfo();
    // No device is selected now, so nothing may act on one until the
    // operator picks a device again.
    SetActionButtonsEnabled(false);
    ShowCountdownsOfSelectedDevice();
  } else {
    DeviceArrayFree(&tNewDeviceArray);
  }

  if (selectedIndex_ >= 0) StartStatusMonitor();
}

bool SetupPageBase::OnKillActive() {
  // A running job goes on and shows its result on this page; the page may
  // be left meanwhile, so the window never waits for a device.
  shown_ = false;
  StopStatusMonitor();
  return true;
}

// Only signals and does not wait; the destructor joins the threads. Raising the generation makes
// the running monitor's results stale, and the flag tells the current job to give up.
void SetupPageBase::Shutdown() {
  shared_->ShutDown();
  ++shared_->monitorGeneration;
  if (jobCancel_) jobCancel_->store(true);
}

bool SetupPageBase::IsShutDown() const { return shared_->IsShutDown(); }

void SetupPageBase::OnDeviceSelected() {
  const int i = selector_->currentIndex();
  // Qt sends activated even when the operator picks the item already chosen. Returning here keeps
  // that from cancelling the device's job and restarting its monitor.
  if (i == selectedIndex_ || i < 0) return;
  // Whatever the page was doing for the device picked before ends here.
  CancelJob();
  StopStatusMonitor();
  ClearUnwrittenMarks();
  SetStatusText(QString());
  // The captions go by the selector's index rather than selectedIndex_, so they already belong to
  // the device just picked.
  ShowCountdownsOfSelectedDevice();
  selectedIndex_ = i;
  DeviceTarget device{};
  if (!CurrentDevice(&device)) return;
  // The selector stays usable: picking another device is the way out of a
  // device that does not answer.
  ReadThenMonitor(device, true);
}

// Wraps the read job in a second one. The outer function runs on the worker and does the read; the
// function it returns runs on the GUI thread, shows the result and only then starts the monitor.
// If the job is cancelled, neither the result nor the monitor start reaches the page.
void SetupPageBase::ReadThenMonitor(const DeviceTarget& device, bool fresh) {
  JobWork read = ReadJob(device, fresh, false);
  StartJob(QStringLiteral("Reading %1...").arg(FormatAddress(device.deviceIp)), true,
           [read = std::move(read)]() -> JobFinish {
             JobFinish shown = read();
             return [shown = std::move(shown)](SetupPageBase& page) {
               if (shown) shown(page);
               page.StartStatusMonitor();
             };
           });
}

// Reads the selected device again but leaves the monitor as it is, unlike ReadThenMonitor. With no
// device selected nothing happens.
void SetupPageBase::ReadSettings() {
  DeviceTarget device{};
  if (!CurrentDevice(&device)) return;
  StartJob(QStringLiteral("Reading %1...").arg(FormatAddress(device.deviceIp)), true,
           ReadJob(device, false, false));
}

// Runs `work` on a thread of its own and the function it returns on the GUI thread, so `work` must
// not touch widgets. The page has one current job at a time: a new one cancels the one before it.
// After shutdown no job starts.
void SetupPageBase::StartJob(const QString& note, bool selectorUsable, JobWork work) {
  CancelJob();
  if (IsShutDown()) return;
  const uint64_t id = ++jobId_;
  // Each job has its own flag, shared by page and worker. A worker that ends late still reads the
  // flag it was started with, even when jobCancel_ already belongs to the next job.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  jobCancel_ = cancel;
  busy_ = true;
  SetActionButtonsEnabled(false);
  selector_->setEnabled(selectorUsable);
  setCursor(Qt::BusyCursor);
  workNote_->setText(note);
  workNote_->show();
  threads_.Start([shared = shared_, id, cancel, work = std::move(work)] {
    // Lets the device exchange ask whether to give up, so that a cancelled job or a closing page
    // need not wait for a device that does not answer.
    SetExchangeCancelCheck([shared, cancel] { return cancel->load() || shared->IsShutDown(); });
    JobFinish finish = work();
    SetExchangeCancelCheck({});
    // This spares a useless post, but a cancel can still come after it, so the posted function
    // tests the job id again on the GUI thread.
    if (cancel->load()) return;
    shared->Post([id, finish = std::move(finish)](SetupPageBase& page) {
      if (id != page.jobId_ || !page.busy_) return;  // replaced meanwhile
      // EndJob comes before the finish because the finish may start a job of its own or set the
      // buttons; called afterwards, EndJob would undo that.
      page.EndJob();
      if (finish) finish(page);
    });
  });
}

void SetupPageBase::CancelJob() {
  if (!busy_) return;
  if (jobCancel_) jobCancel_->store(true);
  // The flag reaches only the worker; the new id stops a finish that is already queued. If job 7
  // is cancelled, jobId_ becomes 8 and the finish carrying 7 returns without effect.
  ++jobId_;
  EndJob();
  // An Update given up ends here; what it wrote is read on the next pick.
  if (updateCount_.load() > 0) EndUpdate();
}

// During the job ShowMonitorCycle kept lanShown_ up to date but left the buttons alone, so they
// catch up here. With no monitor counted, lanShown_ may be out of date, and the buttons stay off
// until a monitor reports the link.
void SetupPageBase::EndJob() {
  busy_ = false;
  jobCancel_.reset();
  unsetCursor();
  workNote_->hide();
  selector_->setEnabled(true);
  // The buttons follow the link as the monitor last showed it.
  if (lanShown_ == 1 && shared_->monitorCount.load() > 0) SetActionButtonsEnabled(true);
}

QString SetupPageBase::StatusText() const { return statusLine_ ? statusLine_->text() : QString(); }

void SetupPageBase::SetStatusText(const QString& text) {
  if (statusLine_ != nullptr) statusLine_->setText(text);
}

void SetupPageBase::ClearUnwrittenMarks() {
  for (QWidget* control : unwritten_) {
    control->setStyleSheet(QString());
    control->setProperty("unwritten", false);
  }
  unwritten_.clear();
}

// Returns the message for the first value found that the device cannot hold, or an empty string
// when there is none. A control without a positive maxValue has no limit here, and an empty box
// reads as 0 and passes.
QString SetupPageBase::RefusedValue() const {
  for (const SettingControl& control : settingControls_) {
    if (control.maxValue <= 0) continue;
    // A figure larger than the device's field would arrive as another one.
    auto* edit = Control<QLineEdit>(this, control.id);
    if (edit != nullptr && edit->text().toLongLong() > control.maxValue) {
      return QStringLiteral("%1 must be 0 to %2 %3.")
          .arg(QString::fromLatin1(SettingWords(control.setting)))
          .arg(control.maxValue)
          .arg(QString::fromLatin1(control.unit));
    }
  }
  const struct {
    AddressField* field;
    const char* name;
  } fields[] = {{ipField_, "IP"}, {netmaskField_, "Netmask"}, {gatewayField_, "Gateway"}};
  for (const auto& entry : fields) {
    for (int octet = 0; octet < 4; ++octet) {
      // GetAddress cuts 300 to 255, so without this test the device would be sent an address
      // nobody typed. The message counts the octets from 1.
      if (entry.field->Octet(octet)->text().toInt() > kMaxAddressOctet) {
        return QStringLiteral("%1: octet %2 must be 0 to %3.")
            .arg(QString::fromLatin1(entry.name))
            .arg(octet + 1)
            .arg(kMaxAddressOctet);
      }
    }
  }
  return QString();
}

QWidget* SetupPageBase::ControlOf(SettingId setting) const {
  switch (setting) {
    case SettingId::DeviceName:
      return nameEdit_;
    case SettingId::Dhcp:
      return dhcpBox_;
    case SettingId::IpSetup:
      // Address, netmask and gateway are one setting, so the mark goes on the box that holds all
      // three fields.
      return ipField_->parentWidget();
    case SettingId::MacAddress:
      return macField_;
    default:
      break;
  }
  for (const SettingControl& control : settingControls_) {
    if (control.setting == setting) return Control<QWidget>(this, control.id);
  }
  return nullptr;
}

void SetupPageBase::OnUpdate() {
  DeviceTarget device{};
  if (!CurrentDevice(&device) || busy_) return;
  ClearUnwrittenMarks();
  // Values the device cannot hold are refused before anything is sent.
  const QString refused = RefusedValue();
  if (!refused.isEmpty()) {
    SetStatusText(
        QStringLiteral("Nothing was sent to %1. %2").arg(FormatAddress(device.deviceIp), refused));
    return;
  }
  const UpdatePlan plan = PlanUpdate();
  if (plan.Empty()) {
    SetStatusText(QStringLiteral("Nothing to update: every setting shown is what %1 holds.")
                      .arg(FormatAddress(device.deviceIp)));
    return;
  }
  // Plan, target and name are gathered here because the worker may not read widgets, and because
  // FinishUpdate needs them as they were when Update was pressed.
  UpdateContext context{plan, device, NewDeviceName(), nameEdit_->text(), false};
  // The limit counts UTF-8 bytes, not characters: an é takes two, so a name with accents reaches
  // it with fewer letters.
  context.nameCut =
      plan.Writes(SettingId::DeviceName) && context.typedName.toUtf8().size() > kDeviceNameBytes;
  // The cancel at the start of StartJob does not take this count back, because busy_ is false
  // here. The selector is locked for the job, since picking another device would cancel the update
  // halfway.
  ++updateCount_;
  StartJob(QStringLiteral("Updating %1...").arg(FormatAddress(device.deviceIp)), false,
           UpdateJob(context));
}

// Called both when an update finishes and when CancelJob gives one up. The test keeps the count
// from falling below zero.
void SetupPageBase::EndUpdate() {
  updateButton_->setEnabled(lanShown_ == 1);
  if (updateCount_.load() > 0) --updateCount_;
}

void SetupPageBase::FinishUpdate(const UpdateContext& context, const UpdateOutcome& outcome,
                                 bool nameWritten) {
  EndUpdate();
  const UpdatePlan& plan = context.plan;
  const DeviceTarget& device = context.device;
  const QString address = FormatAddress(device.deviceIp);
  // An index means something only in the list it came from, so the generation has to match before
  // the index is used.
  if (nameWritten && device.listGeneration == listGeneration_ && device.index >= 0 &&
      device.index < deviceList_.count) {
    WriteBackName(device.index, context.newName.data(), context.typedName);
  }
  if (outcome.readBack) ShowSettings();
  QStringList written;
  for (int i = 0; i < outcome.written && i < static_cast<int>(plan.steps.size()); ++i) {
    written << QString::fromLatin1(SettingWords(plan.steps[static_cast<size_t>(i)].setting));
  }
  QString text;
  if (outcome.Failed()) {
    // outcome.written counts the steps done from the front of the plan, which makes it the index
    // of the failed one. With four steps and written at 2, steps 0 and 1 are reported as written,
    // step 2 is named as the failure, and steps 2 and 3 are marked.
    const auto& failed = plan.steps[static_cast<size_t>(outcome.written)];
    QString what = QString::fromLatin1(SettingWords(failed.setting));
    what[0] = what[0].toUpper();
    text = QStringLiteral("%1 not written to %2: %3.")
               .arg(what, address, QString::fromLatin1(FailureWords(*outcome.failure)));
    QStringList unsent;
    for (size_t i = static_cast<size_t>(outcome.written); i < plan.steps.size(); ++i) {
      unsent << QString::fromLatin1(SettingWords(plan.steps[i].setting));
      // Edits that did not reach the device stay on screen, marked.
      if (QWidget* control = ControlOf(plan.steps[i].setting)) {
        control->setProperty("unwritten", true);
        control->setStyleSheet(QStringLiteral("background: #ffd7d7;"));
        control->setToolTip(QStringLiteral("Not written to the device"));
        // Kept so that ClearUnwrittenMarks can take the colour off at the next Update or when
        // another device is picked.
        unwritten_.push_back(control);
      }
    }
    text += QStringLiteral(" Not written (marked): %1.").arg(unsent.join(QStringLiteral(", ")));
    if (!written.isEmpty())
      text += QStringLiteral(" Written: %1.").arg(written.join(QStringLiteral(", ")));
  } else {
    text = QStringLiteral("Updated: %1.").arg(written.join(QStringLiteral(", ")));
    if (outcome.readBack && !outcome.readBack->Complete()) {
      text +=
          QStringLiteral(" %1 of the reads back failed.").arg(outcome.readBack->failures.size());
    }
  }
  if (context.nameCut && nameWritten) {
    text += QStringLiteral(" The device name was cut to %1 bytes.").arg(kDeviceNameBytes);
  }
  SetStatusText(text);
}

// Runs on its own thread beside the jobs and does not set busy_. Picking another device therefore
// does not cancel it, and its countdown goes on for the device it was started for.
void SetupPageBase::OnReboot() {
  DeviceTarget device{};
  if (!CurrentDevice(&device) || IsShutDown()) return;
  StopStatusMonitor();
  // Taken now, while the page shows this device's record: the page may show
  // another device by the time the countdown ends.
  const std::optional<Ipv4Address> comesBackAt =
      profile_.rebootTakesStaticAddress ? StaticAddressOfRecord() : std::nullopt;
  // The target is copied, but the profile is captured by reference; the destructor joins this
  // thread before the page's members go.
  threads_.Start([shared = shared_, &profile = profile_, device, comesBackAt] {
    RebootThread(shared, profile, device, comesBackAt);
  });
}

void SetupPageBase::OnFactoryReset() {
  DeviceTarget device{};
  if (!CurrentDevice(&device) || IsShutDown()) return;
  // There is no way back from a factory reset: ask first, No the default.
  QMessageBox question(
      QMessageBox::Question, QStringLiteral("Factory Reset"),
      QStringLiteral("Restore the factory settings of %1 (%2)? Its network settings may change.")
          .arg(DecodeTextField(deviceList_.items[device.index].deviceName),
               FormatAddress(device.deviceIp)),
      QMessageBox::Yes | QMessageBox::No, this);
  question.setDefaultButton(QMessageBox::No);
  question.setEscapeButton(QMessageBox::No);
  // exec handles events while the question is open, so the page may have been shut down by the
  // time it returns.
  if (question.exec() != QMessageBox::Yes || IsShutDown()) return;
  // The list may have been replaced while the question was open.
  DeviceTarget now{};
  // The same position in a new list can hold another device, so the address has to match as well.
  // Otherwise a device the operator was never asked about could be reset.
  if (!CurrentDevice(&now) || std::memcmp(now.deviceIp, device.deviceIp, 4) != 0) return;
  StopStatusMonitor();
  threads_.Start([shared = shared_, &profile = profile_, device] {
    FactoryResetThread(shared, profile, device);
  });
}

void SetupPageBase::OnFirmwareUpgrade() {
  DeviceTarget device{};
  if (!CurrentDevice(&device) || profile_.RunUpgradeDialog == nullptr || busy_) return;
  // The monitor polls the same device and would compete with the upload for it; it starts again
  // after the dialog.
  StopStatusMonitor();
  // Stays at -1 unless the dialog sets it. A value for which UpgradeOutcomeText has no text is
  // shown as no upgrade run.
  int lastOutcome = -1;
  const bool succeeded = profile_.RunUpgradeDialog(
      this, device.deviceIp, DecodeTextField(deviceList_.items[device.index].deviceName),
      &lastOutcome);
  if (IsShutDown()) return;
  const QString address = FormatAddress(device.deviceIp);
  if (const char* outcome = UpgradeOutcomeText(lastOutcome)) {
    SetStatusText(
        QStringLiteral("Firmware upgrade of %1: %2").arg(address, QString::fromUtf8(outcome)));
  } else {
    SetStatusText(QStringLiteral("No firmware upgrade of %1 was run.").arg(address));
  }
  StartStatusMonitor();
  // The device runs new firmware: its versions are read again.
  DeviceTarget now{};
  // The target is fetched again because the list can change while the dialog is open. Versions are
  // read only if the same address is still selected.
  if (succeeded && CurrentDevice(&now) && std::memcmp(now.deviceIp, device.deviceIp, 4) == 0) {
    StartJob(QStringLiteral("Reading the versions of %1...").arg(address), true,
             ReadJob(now, false, true));
  }
}

// Stops the old monitor first, so only one is current. If a monitor runs as generation 5, the stop
// makes it 6 and the start 7; whatever still arrives tagged 5 is dropped by ShowMonitorStarted and
// ShowMonitorCycle.
void SetupPageBase::StartStatusMonitor() {
  StopStatusMonitor();
  // A page that was left polls nothing: the reads after a pick, a reboot's
  // or a factory reset's end may come after the operator has gone to
  // another page, and a hidden monitor would hold the link for that page's
  // commands.  Activation starts it again for the selected device.
  if (!shown_) return;
  DeviceTarget device{};
  if (!CurrentDevice(&device) || IsShutDown()) return;
  // The counter is raised here rather than in the new thread, so that a stop
  // right after this start always finds the monitor it has to stop.
  const uint64_t generation = ++shared_->monitorGeneration;
  // This count is what EndJob looks at to decide whether lanShown_ can be relied on for the
  // buttons.
  ++shared_->monitorCount;
  threads_.Start([shared = shared_, &profile = profile_, device, generation] {
    StatusMonitorThread(shared, profile, device, generation);
  });
}

// Returns without waiting for the old thread, which may run on for a moment. Its generation no
// longer matches and the count is back at 0, so the page treats it as gone.
void SetupPageBase::StopStatusMonitor() {
  // The generation tells a stopped monitor at once (its transaction in
  // progress is given up within about a second), so the GUI thread does not
  // sleep here.
  ++shared_->monitorGeneration;
  while (shared_->monitorCount.load() > 0) --shared_->monitorCount;
}

// Puts the status display back to its state 0 words, so that nothing from the device shown before
// remains. The buttons stay off until a cycle reports the link as up.
void SetupPageBase::ShowMonitorStarted(uint64_t generation) {
  if (generation != shared_->monitorGeneration.load()) return;
  lanShown_ = 0;
  lanLabel_->setText(QString::fromLatin1(LanStatusWord(0)));
  lockLabel_->setText(QString::fromLatin1(VideoLockWord(0)));
  hdcpLabel_->setText(QString::fromLatin1(HdcpWord(0)));
  if (feedingTxLabel_ != nullptr) feedingTxLabel_->setText(QString::fromLatin1(kNoAddressWord));
  SetActionButtonsEnabled(false);
}

void SetupPageBase::ShowMonitorCycle(uint64_t generation, const MonitorDisplay& display) {
  // A monitor that has been stopped finishes its cycle, but what it found
  // must not overwrite what the page shows since (a newer monitor's state,
  // or buttons a worker has disabled).
  if (generation != shared_->monitorGeneration.load()) return;
  // An empty field means this cycle has no value for it, and the label keeps its last text.
  if (display.lanStatus) lanLabel_->setText(QString::fromUtf8(LanStatusWord(*display.lanStatus)));
  if (display.videoLockMode) {
    lockLabel_->setText(QString::fromUtf8(VideoLockWord(*display.videoLockMode)));
  }
  if (display.videoHdcpMode)
    hdcpLabel_->setText(QString::fromUtf8(HdcpWord(*display.videoHdcpMode)));
  if (display.feedingTxIp && feedingTxLabel_ != nullptr) {
    feedingTxLabel_->setText(FormatAddress(display.feedingTxIp->data()));
  }
  // Recorded even while a job runs, because EndJob and EndUpdate set the buttons by it.
  lanShown_ = display.lanShown;
  // While a job runs the buttons stay off; its end sets them by the link.
  if (busy_) return;
  // The Update button stands for all four. They are switched only when it disagrees with the link,
  // so a steady link leaves them alone from cycle to cycle.
  if (updateButton_->isEnabled() && display.lanShown == 0) {
    SetActionButtonsEnabled(false);
  } else if (!updateButton_->isEnabled() && display.lanShown == 1) {
    SetActionButtonsEnabled(true);
  }
}

void SetupPageBase::DisableButtonsForAction(bool allFour) {
  if (allFour) {
    SetActionButtonsEnabled(false);
    return;
  }
  updateButton_->setEnabled(false);
  rebootButton_->setEnabled(false);
}

// Countdowns are kept by action and device address, so several devices can count down at once. A
// negative figure removes the entry, and removing one that is not there does nothing; any other
// figure updates the entry or adds it.
void SetupPageBase::ShowCountdown(CountdownAction action, int countdown,
                                  const DeviceTarget& device) {
  Ipv4Address ip{};
  std::memcpy(ip.data(), device.deviceIp, 4);
  auto running = std::find_if(
      countdowns_.begin(), countdowns_.end(),
      [&](const RunningCountdown& c) { return c.action == action && c.deviceIp == ip; });
  if (countdown < 0) {
    if (running != countdowns_.end()) countdowns_.erase(running);
  } else if (running != countdowns_.end()) {
    running->countdown = countdown;
  } else {
    countdowns_.push_back(RunningCountdown{action, ip, countdown});
  }
  ShowCountdownsOfSelectedDevice();
}

// Builds each caption from its plain word every time, so old figures never pile up: a reboot with
// 12 left reads "Reboot(12)". A countdown of a device that is not selected stays in countdowns_
// and shows again when that device is picked.
void SetupPageBase::ShowCountdownsOfSelectedDevice() {
  DeviceTarget device{};
  const bool selected = CurrentDevice(&device);
  const struct {
    CountdownAction action;
    QPushButton* button;
    const char* caption;
  } buttons[] = {{CountdownAction::Reboot, rebootButton_, "Reboot"},
                 {CountdownAction::FactoryReset, factoryResetButton_, "Factory Reset"}};
  for (const auto& entry : buttons) {
    QString text = QString::fromUtf8(entry.caption);
    for (const RunningCountdown& c : countdowns_) {
      if (selected && c.action == entry.action &&
          std::memcmp(c.deviceIp.data(), device.deviceIp, 4) == 0) {
        text = QStringLiteral("%1(%2)").arg(text).arg(c.countdown);
      }
    }
    entry.button->setText(text);
  }
}

void SetupPageBase::FinishReboot(const DeviceTarget& device,
                                 const std::optional<Ipv4Address>& comesBackAt) {
  // With DHCP off the device comes back at the static address its record
  // held when the reboot started, never at what the fields show now (they
  // may show another device, or an address typed and never written).  Only
  // the entry of the list the worker started from may take it, and only
  // while it still holds the device's old address: a newer snapshot holds
  // the address the scan found.
  if (comesBackAt && device.listGeneration == listGeneration_ && device.index >= 0 &&
      device.index < deviceList_.count) {
    DeviceInfo& entry = deviceList_.items[device.index];
    if (std::memcmp(entry.deviceIp, device.deviceIp, 4) == 0) {
      std::memcpy(entry.deviceIp, comesBackAt->data(), 4);
      if (selector_->currentIndex() == device.index) ShowDeviceIp();
    }
  }
  // The countdown is stored under the address the reboot started with, so it has to be removed
  // with `device`, not with the entry, which may hold the new address by now.
  ShowCountdown(CountdownAction::Reboot, -1, device);
  // Comes after the entry was changed, because the monitor takes its address from the list and
  // would otherwise poll the old one.
  StartStatusMonitor();
}

// Works on the device selected now, which need not be the one that was reset.
void SetupPageBase::FinishFactoryReset() {
  DeviceTarget device{};
  if (!CurrentDevice(&device)) {
    StartStatusMonitor();
    return;
  }
  // The reads, then the monitor, as the worker would have run them; the
  // selector picks another device meanwhile if the operator wants.
  ReadThenMonitor(device, false);
}

// A negative result is a failure and gets its words from ResultWords. Anything else means that the
// command went out, not that the device has finished the action.
void SetupPageBase::ShowActionSent(CountdownAction action, const DeviceTarget& device, int result) {
  const QString what = action == CountdownAction::Reboot ? QStringLiteral("Reboot")
                                                         : QStringLiteral("Factory reset");
  const QString address = FormatAddress(device.deviceIp);
  if (result >= 0) {
    SetStatusText(QStringLiteral("%1 sent to %2.").arg(what, address));
  } else {
    SetStatusText(QStringLiteral("%1 not sent to %2: %3.")
                      .arg(what, address, QString::fromLatin1(ResultWords(result))));
  }
}

// Copies the address instead of pointing into the list, so a worker can keep the target after the
// list has been freed. The index and generation let a later finish find the entry again. On false
// the target is left as it was.
bool SetupPageBase::CurrentDevice(DeviceTarget* device) const {
  const int i = selector_->currentIndex();
  if (i < 0 || i >= deviceList_.count) return false;
  std::memcpy(device->deviceIp, deviceList_.items[i].deviceIp, 4);
  device->index = i;
  device->listGeneration = listGeneration_;
  return true;
}

// The caller has to check the index against deviceList_ first. The page's entry and the selector
// take the name in any case; the registry takes it only if its record at that index is still the
// same device.
void SetupPageBase::WriteBackName(int index, const uint8_t newDeviceName[32],
                                  const QString& typedText) {
  DeviceInfo& entry = deviceList_.items[index];
  // Copied before the name changes, because the registry is compared with the record as the page
  // had it.
  const DeviceInfo before = entry;
  std::memcpy(entry.deviceName, newDeviceName, kDeviceNameSize);

  // The registry is addressed by the page's index; after a new scan that
  // index can name another device, whose record must keep its name.
  DeviceArray registry{nullptr, 0};
  DeviceInfoGetAll(RegistryKind(profile_.kind), &registry);
  bool sameDevice = false;
  if (index < registry.count) {
    // Everything but the name, which the page may have changed meanwhile.
    DeviceInfo listed = registry.items[index];
    std::memcpy(listed.deviceName, before.deviceName, kDeviceNameSize);
    sameDevice = listed == before;
  }
  DeviceArrayFree(&registry);
  if (sameDevice) DeviceInfoUpdate(RegistryKind(profile_.kind), index, &entry);

  ReplaceSelectorItem(index, typedText);
}

// Carries a name read from the device into the page's list. The selector item is replaced only
// when the bytes differ, and the name label comes last because it is filled from the list entry.
void SetupPageBase::ShowDeviceIdentity(const uint8_t deviceName[32]) {
  ShowDeviceIp();
  const int i = selector_->currentIndex();
  if (i >= 0 && i < deviceList_.count) {
    DeviceInfo& entry = deviceList_.items[i];
    if (std::memcmp(entry.deviceName, deviceName, kDeviceNameSize) != 0) {
      std::memcpy(entry.deviceName, deviceName, kDeviceNameSize);
      ReplaceSelectorItem(i, DecodeTextField(entry.deviceName));
    }
  }
  ShowDeviceName();
}

void SetupPageBase::ShowDeviceIp() {
  const int i = selector_->currentIndex();
  if (i >= 0 && i < deviceList_.count)
    ipLabel_->setText(FormatAddress(deviceList_.items[i].deviceIp));
}

void SetupPageBase::ShowDeviceName() {
  const int i = selector_->currentIndex();
  if (i >= 0 && i < deviceList_.count) {
    nameLabel_->setText(DecodeTextField(deviceList_.items[i].deviceName));
  }
}

void SetupPageBase::ShowCommonControls(int dhcp, const IpSetup& ipSetup,
                                       const uint8_t macAddress[6], const uint8_t deviceName[32]) {
  // The controls are about to show the device's own values, so earlier edits no longer count. The
  // setters below do not fire the signals WatchEdits uses, so the list stays empty.
  edited_.clear();
  dhcpBox_->setChecked(dhcp == 1);
  ipField_->SetAddress(ipSetup.address);
  netmaskField_->SetAddress(ipSetup.netmask);
  gatewayField_->SetAddress(ipSetup.gateway);
  macField_->setText(MacFieldText(macAddress));
  nameEdit_->setText(DecodeTextField(deviceName));
}

void SetupPageBase::ClearCommonControls() {
  edited_.clear();
  for (QLabel* label : {nameLabel_, ipLabel_, feedingTxLabel_, lanLabel_, lockLabel_, hdcpLabel_}) {
    if (label != nullptr) label->setText(kNoValue);
  }
  for (const SettingControl& control : settingControls_) ClearControl(control);
  macField_->clear();
  const uint8_t zero[4] = {0, 0, 0, 0};
  ipField_->SetAddress(zero);
  netmaskField_->SetAddress(zero);
  gatewayField_->SetAddress(zero);
  dhcpBox_->setChecked(false);
  // Without this, OnDeviceSelected would take a pick of the same position as no change and would
  // not load the device.
  selectedIndex_ = -1;
}

void SetupPageBase::ReadIpSetup(IpSetup* ipSetup) const {
  ipField_->GetAddress(ipSetup->address);
  netmaskField_->GetAddress(ipSetup->netmask);
  gatewayField_->GetAddress(ipSetup->gateway);
}

int SetupPageBase::NewDhcp() const { return dhcpBox_->isChecked() ? 1 : 0; }

// A control with itemForValue is a list and shows the matching item; one without it is a box and
// shows the figure in decimal. A control the page does not have is skipped.
void SetupPageBase::ShowNumber(const SettingControl& control, long value) {
  if (control.itemForValue != nullptr) {
    if (auto* list = Control<QComboBox>(this, control.id)) {
      list->setCurrentIndex(control.itemForValue(static_cast<int>(value)));
    }
  } else if (auto* edit = Control<QLineEdit>(this, control.id)) {
    edit->setText(QString::number(value));
  }
}

// The counterpart of ShowNumber, choosing by valueForItem. A control the page does not have gives
// 0.
long SetupPageBase::ControlNumber(const SettingControl& control) const {
  if (control.valueForItem != nullptr) {
    auto* list = Control<QComboBox>(this, control.id);
    return list != nullptr ? control.valueForItem(list->currentIndex()) : 0;
  }
  auto* edit = Control<QLineEdit>(this, control.id);
  return edit != nullptr ? LeadingDecimal16(edit->text()) : 0;
}

// A list goes back to its first item, since it has no empty state to show here, while a box
// becomes empty.
void SetupPageBase::ClearControl(const SettingControl& control) {
  if (control.itemForValue != nullptr) {
    if (auto* list = Control<QComboBox>(this, control.id)) list->setCurrentIndex(0);
  } else if (auto* edit = Control<QLineEdit>(this, control.id)) {
    edit->clear();
  }
}

TextField SetupPageBase::NewDeviceName() const {
  // The braces zero the whole field, so bytes the encoder leaves alone go out as 0.
  TextField newDeviceName{};
  EncodeDeviceName(nameEdit_->text(), newDeviceName.data());
  return newDeviceName;
}

MacAddress SetupPageBase::NewMacAddress() const {
  MacAddress newMacAddress{};
  EncodeMacAddress(macField_->text(), newMacAddress.data());
  return newMacAddress;
}

// Compares texts, not bytes, because the box was filled through the same decoding. A name whose
// bytes do not survive decoding and encoding would otherwise look edited although nobody touched
// it.
bool SetupPageBase::NameLeftAsShown(const TextField& deviceName) const {
  return nameEdit_->text() == DecodeTextField(deviceName.data());
}

// Removing the current item makes the combo box move its selection, so the index is set again.
// None of this fires activated, so no device is loaded by it.
void SetupPageBase::ReplaceSelectorItem(int index, const QString& text) {
  selector_->removeItem(index);
  selector_->insertItem(index, text);
  selector_->setCurrentIndex(index);
}

void SetupPageBase::SetActionButtonsEnabled(bool enabled) {
  for (QPushButton* button : {updateButton_, rebootButton_, upgradeButton_, factoryResetButton_}) {
    button->setEnabled(enabled);
  }
}

}  // namespace zentrel
