/*
 * Holds separate pieces: two dialogs, a status bar that paints itself, and functions that keep
 * combo and list box items in the registry. The feeder dialog's constructor only builds controls;
 * OnInitDialog must follow to read the capabilities, and OnOK writes the choice back. Both
 * overloads of SaveListItems and LoadListItems translate between a widget and StoredItem records
 * and leave the registry format to SaveItems and LoadItems.
 */
#include "unopened.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QFontDatabase>
#include <QPainter>
#include <qdrawutil.h>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pagemain.h"
#include "qfui/pictures.h"
#include "qfui/qfui.h"
#include "scanner_interface.h"
#include "uiglobals.h"
#include "win32/win32.h"

namespace {

// Nothing reads it; the status bar keeps its last instance here.
CPaneStatusBar* g_paneStatusBar = nullptr;

ScannerInterface* Device() {
  Iop_Manager* m = Dispatch().GetIopManager();
  return m ? m->GetDeviceObject() : nullptr;
}

// The position in this array is the orientation value, so the order matters and the ids do not:
// 1002 is 0 (top), 1004 is 1 (left), 1000 is 2 (bottom), 1007 is 3 (right).
constexpr int kOrientationRadios[] = {1002, 1004, 1000, 1007};
// The preview of the original's page.
constexpr int kPagePicture = 1015;

}  // namespace

// --- monitor profile ----------------------------------------------------------

CMonitorProfileDlg::CMonitorProfileDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Monitor Profile"));
  auto* layout = new QVBoxLayout(this);
  list_ = WithId(new QListWidget(this), 1146);
  layout->addWidget(list_);
  auto* ok = WithId(new QPushButton(QStringLiteral("OK"), this), 1);
  auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel"), this), 2);
  auto* help = new QPushButton(QStringLiteral("&Help"), this);
  for (QPushButton* b : {ok, cancel, help}) layout->addWidget(b);
  QObject::connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  QObject::connect(help, &QPushButton::clicked, this, [this] { OnHelp(); });
}

// Copies the choice into the public fields before closing, so the caller can read them after the
// dialog ends. With no current row they become 0 and an empty text.
void CMonitorProfileDlg::OnOK() {
  QListWidgetItem* item = list_->currentItem();
  selectedData = item ? item->data(Qt::UserRole).toInt() : 0;
  selectedText = item ? item->text().toStdString() : std::string();
  accept();
}

void CMonitorProfileDlg::OnHelp() { ShowSourceHelp(qfui::kHelpContext, 70); }

// --- feeder settings ------------------------------------------------------------

CFeederPreview::CFeederPreview(QWidget* parent) : QWidget(parent) {
  // Twice the picture's size, matching the doubled pictures that LoadImageLists makes.
  setMinimumSize(qfui::PictureSize(218) * 2);
  LoadImageLists(palette());
}

void CFeederPreview::LoadImageLists(const QPalette& palette) {
  for (int edge = 0; edge < 2; ++edge) {
    // Cleared first because the lists are rebuilt on a palette change. Each list must end up with
    // four pictures in orientation order, since paintEvent indexes them directly.
    lists_[edge].clear();
    for (uint32_t orientation = 0; orientation < 4; ++orientation) {
      const int id = OrientationPictureId(orientation, edge);
      lists_[edge].push_back(qfui::Picture(id, palette, qfui::PictureSize(id) * 2));
    }
  }
  update();
}

void CFeederPreview::ShowImage(int paperEdge, int orientation) {
  list_ = paperEdge == 1 ? 1 : 0;
  // The mask keeps the index within the four pictures: 5 becomes 1 and -1 becomes 3.
  index_ = orientation & 3;
  update();
}

void CFeederPreview::paintEvent(QPaintEvent*) {
  const QPixmap& image = lists_[list_][static_cast<size_t>(index_)];
  QPainter painter(this);
  // Centres the picture: a 120 pixel wide image in a 200 pixel wide widget starts at x = 40.
  painter.drawPixmap((width() - image.width()) / 2, (height() - image.height()) / 2, image);
}

CFeederSettingsDlg::CFeederSettingsDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Feeder Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* orientationBox = new QGroupBox(QStringLiteral("Orientation of Original :"), this);
  auto* orientationLayout = new QGridLayout(orientationBox);
  const char* texts[] = {"&Top", "&Left", "&Bottom", "&Right"};
  for (int k = 0; k < 4; ++k) {
    auto* radio = WithId(new QRadioButton(QString::fromLatin1(texts[k]), orientationBox), kOrientationRadios[k]);
    // Fills a two by two grid row by row, so k = 2 lands in row 1, column 0. The preview then
    // takes column 2 across both rows.
    orientationLayout->addWidget(radio, k / 2, k % 2);
    // A change of choice toggles two radios, one off and one on; reacting only to the one switched
    // on updates the picture once.
    QObject::connect(radio, &QRadioButton::toggled, this, [this](bool on) {
      if (on) ShowOrientationPicture();
    });
  }
  orientationLayout->addWidget(WithId(new CFeederPreview(orientationBox), kPagePicture), 0, 2, 2, 1);
  layout->addWidget(orientationBox);
  // The binding radios need a parent of their own: Qt makes radios with the same parent exclusive,
  // so sharing the orientation box would let a binding choice clear the orientation.
  auto* bindingBox = new QGroupBox(QStringLiteral("Binding Location :"), this);
  auto* bindingLayout = new QVBoxLayout(bindingBox);
  bindingLayout->addWidget(WithId(new QRadioButton(QStringLiteral("Long &Edge"), bindingBox), 1011));
  bindingLayout->addWidget(WithId(new QRadioButton(QStringLiteral("&Short Edge"), bindingBox), 1013));
  layout->addWidget(bindingBox);
  auto* buttons = new QHBoxLayout();
  auto* ok = WithId(new QPushButton(QStringLiteral("OK"), this), 1);
  auto* cancel = WithId(new QPushButton(QStringLiteral("Cancel"), this), 2);
  auto* help = WithId(new QPushButton(QStringLiteral("Hel&p"), this), 9);
  ok->setDefault(true);
  for (QPushButton* b : {ok, cancel, help}) buttons->addWidget(b);
  layout->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  QObject::connect(help, &QPushButton::clicked, this, [this] { OnHelp(); });
}

// Falls back to 0 (top) while no radio is checked, as before OnInitDialog.
int CFeederSettingsDlg::Orientation() const {
  for (int k = 0; k < 4; ++k)
    if (IsDlgButtonChecked(this, kOrientationRadios[k])) return k;
  return 0;
}

int CFeederSettingsDlg::OnInitDialog() {
  orientation = CapGetU32(IOP_ICAP_ORIENTATION, false);
  binding = CapGetU32(IOP_CAP_BINDINGEDGE, false);
  duplex = CapGetU32(IOP_CAP_DUPLEXENABLED, false);
  const uint32_t paper = CapGetU32(IOP_CAP_PAPERINDEX, false);
  // Papers 14 and 16 are set to edge 0 here without asking PaperEdgeOf.
  paperEdge = paper == 14 || paper == 16 ? 0 : CPageMain::PaperEdgeOf(paper);
  if (ScannerInterface* device = Device()) {
    int answer = 0;
    device->DeviceControl(101, nullptr, 0, &answer, sizeof(answer));
  }
  CheckDlgButton(this, kOrientationRadios[orientation & 3], true);
  // The stored binding value means a different edge depending on the orientation. For top and
  // bottom, 1 is the short edge; for left and right, 0 is. So orientation 1 with binding 0 checks
  // the short edge radio, and orientation 1 with binding 1 the long one.
  const bool shortEdge = ((orientation == 0 || orientation == 2) && binding == 1) ||
                         ((orientation == 1 || orientation == 3) && binding == 0);
  CheckDlgButton(this, shortEdge ? 1013 : 1011, true);
  OnDuplexChanged();
  // Called directly as well, because checking a radio that is already checked emits no toggled
  // signal, while the paper edge may have changed.
  ShowOrientationPicture();
  return 1;
}

void CFeederSettingsDlg::ShowOrientationPicture() {
  pictureId_ = OrientationPictureId(static_cast<uint32_t>(Orientation()), paperEdge);
  // CFeederPreview declares no Q_OBJECT, so qobject_cast cannot tell it from a plain QWidget;
  // dynamic_cast can.
  if (auto* preview = dynamic_cast<CFeederPreview*>(DlgItem(this, kPagePicture)))
    preview->ShowImage(paperEdge, Orientation());
}

void CFeederSettingsDlg::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // The pictures' greys follow the system colours.
  if (e->type() == QEvent::PaletteChange)
    if (auto* preview = dynamic_cast<CFeederPreview*>(DlgItem(this, kPagePicture)))
      preview->LoadImageLists(palette());
}

void CFeederSettingsDlg::OnHelp() { ShowSourceHelp(qfui::kHelpFinder, 0); }

// Disabling the radios keeps their check marks. OnOK looks at the enabled state to decide whether
// the binding is written.
void CFeederSettingsDlg::OnDuplexChanged() {
  EnableDlgItem(this, 1011, duplex != 0);
  EnableDlgItem(this, 1013, duplex != 0);
}

void CFeederSettingsDlg::OnOK() {
  const int value = Orientation();
  CapSetU32(IOP_ICAP_ORIENTATION, static_cast<uint32_t>(value));
  // The orientation is written in either case, but the binding only when its radios are enabled;
  // otherwise the stored binding stays as it was.
  if (DlgItem(this, 1011) && DlgItem(this, 1011)->isEnabled()) {
    const bool vertical = value == 0 || value == 2;
    const bool shortEdge = IsDlgButtonChecked(this, 1013);
    // The inverse of the mapping in OnInitDialog, and the two must change together. Top with short
    // edge gives 1, left with short edge gives 0, left with long edge gives 1.
    CapSetU32(IOP_CAP_BINDINGEDGE, (vertical && shortEdge) || (!vertical && !shortEdge) ? 1 : 0);
  }
  accept();
}

// --- status bar -----------------------------------------------------------------

CPaneStatusBar::CPaneStatusBar(QWidget* parent) : QStatusBar(parent) { g_paneStatusBar = this; }

CPaneStatusBar::~CPaneStatusBar() {
  // A newer bar may have replaced the pointer already; it must not be cleared for that one.
  if (g_paneStatusBar == this) g_paneStatusBar = nullptr;
}

void CPaneStatusBar::SetPane(int index, const CPaneText& content) {
  if (index < 0) return;
  // Skipped panes are filled with empty records whose flags are 0, so they show at most a border.
  // Setting pane 2 on an empty bar makes three panes, and every pane's width changes with the
  // count.
  if (index >= PaneCount()) panes_.resize(static_cast<size_t>(index) + 1);
  panes_[static_cast<size_t>(index)] = content;
  update();
}

// Unlike SetPane, a bad index is not ignored: at() throws std::out_of_range, also for a negative
// index, which turns into a huge size_t.
const CPaneText& CPaneStatusBar::Pane(int index) const { return panes_.at(static_cast<size_t>(index)); }

QFont CPaneStatusBar::CreatePointFont(int pointSize, const char* face) {
  pointFont_ = QFont(QString::fromLatin1(face ? face : ""), pointSize);
  return pointFont_;
}

void CPaneStatusBar::SetPaneStyle(int index, PaneStyle style) {
  if (index < 0) return;
  // The styles grow independently of the panes, so a style may be set before its pane has content.
  if (index >= static_cast<int>(styles_.size())) styles_.resize(static_cast<size_t>(index) + 1, PaneStyle::kSunken);
  styles_[static_cast<size_t>(index)] = style;
  update();
}

PaneStyle CPaneStatusBar::Style(int index) const {
  return index >= 0 && index < static_cast<int>(styles_.size()) ? styles_[static_cast<size_t>(index)]
                                                                 : PaneStyle::kSunken;
}

QRect CPaneStatusBar::PaneRect(int index) const {
  // Equal shares in whole pixels, with a gap of 2 after each pane. With a width of 400 and three
  // panes, w is 133, pane 1 starts at 133 and is 131 wide, and one pixel is left over. The max
  // avoids a division by zero on an empty bar.
  const int w = width() / std::max(1, PaneCount());
  return QRect(index * w, 0, w - 2, height());
}

void CPaneStatusBar::paintEvent(QPaintEvent*) {
  // The panes are drawn into a pixmap first and copied to the screen in one step, which avoids
  // flicker.
  QPixmap buffer(size());
  buffer.fill(palette().color(QPalette::Button));
  QPainter p(&buffer);
  for (int i = 0; i < PaneCount(); ++i) {
    const QRect r = PaneRect(i);
    if (Style(i) != PaneStyle::kNoBorders) qDrawShadePanel(&p, r, palette(), Style(i) == PaneStyle::kSunken, 1);
    // Leaves out the one pixel frame, also for panes without borders, so content sits at the same
    // place in each style.
    const QRect inside = r.adjusted(1, 1, -1, -1);
    const CPaneText& pane = panes_[static_cast<size_t>(i)];
    const bool bitmap = pane.flags & 2;
    if (bitmap) {
      std::string name = pane.bitmap;
      // Drops the leading mark so atoi sees only digits: "#273" and "273" both give picture 273.
      if (!name.empty() && name[0] == '#') name.erase(0, 1);
      const QPixmap pixmap = qfui::Picture(std::atoi(name.c_str()), palette());
      if (!pixmap.isNull()) p.drawPixmap(inside.topLeft(), pixmap);
    }
    if (pane.flags & 1) {
      // Beside a bitmap the text takes the default GUI font.
      p.setFont(bitmap ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : font());
      p.setPen(palette().color(QPalette::ButtonText));
      // The text starts 18 pixels in beside a bitmap and 5 without one. The bitmap is drawn
      // unscaled, so one wider than 18 pixels would run under the text.
      p.drawText(inside.adjusted(bitmap ? 18 : 5, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                 QString::fromStdString(pane.text));
    }
  }
  // The painter has to finish with the buffer before the buffer is drawn onto the widget.
  p.end();
  QPainter(this).drawPixmap(0, 0, buffer);
}

// --- list storage ----------------------------------------------------------------

namespace {

struct StoredItem {
  unsigned data;
  std::string text;
};

bool SaveItems(const std::string& keyPath, const std::vector<StoredItem>& items, int selection, unsigned first) {
  HKEY key = nullptr;
  // Opens the key but does not create it, so a missing key returns false and nothing is written.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  // This is the number of the last item, not how many there are. Three items numbered from 10 give
  // Count 12 and the values "10", "11" and "12"; if row 1 is selected, Default is 11. With no
  // selection (-1), Default is first - 1, which matches no item.
  const DWORD count = static_cast<DWORD>(items.size()) + first - 1;
  const DWORD selected = static_cast<DWORD>(selection + static_cast<int>(first));
  RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof(count));
  RegSetValueExA(key, "Default", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&selected), sizeof(selected));
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string name = std::to_string(first + i);
    // LoadItems splits at the first comma, and the number has none, so the text may contain
    // commas: "7,A4, plain" reads back as 7 and "A4, plain".
    const std::string value = std::to_string(items[i].data) + "," + items[i].text;
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
  }
  RegCloseKey(key);
  return true;
}

bool LoadItems(const std::string& keyPath, unsigned first, ListItemFilter filter, std::vector<StoredItem>* items,
               std::vector<unsigned>* numbers, DWORD* selected) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // Stays 0 if the value cannot be read; the loop then finds nothing and the load still succeeds,
  // with an empty list.
  DWORD count = 0, size = sizeof(count);
  RegQueryValueExA(key, "Count", nullptr, nullptr, reinterpret_cast<LPBYTE>(&count), &size);
  // The first query overwrote size with the length it returned, so it must be set again.
  size = sizeof(*selected);
  RegQueryValueExA(key, "Default", nullptr, nullptr, reinterpret_cast<LPBYTE>(selected), &size);
  // A stored count is outside input: keep it to what a list can sensibly hold.
  count = std::min<DWORD>(count, 10000);
  // Runs up to and including Count, because that is the last item's number. Numbers without a
  // readable value are skipped and do not end the loop.
  for (unsigned n = first; n <= count; ++n) {
    // Zero filled, with one byte held back from the query, so the text is terminated even if it
    // was stored without a null. A value longer than 1023 bytes makes the query fail and is
    // skipped.
    char value[1024] = {};
    DWORD length = sizeof(value) - 1;
    if (RegQueryValueExA(key, std::to_string(n).c_str(), nullptr, nullptr, reinterpret_cast<LPBYTE>(value),
                         &length) != ERROR_SUCCESS)
      continue;
    const char* comma = std::strchr(value, ',');
    if (!comma) continue;
    StoredItem item{static_cast<unsigned>(std::strtoul(value, nullptr, 10)), comma + 1};
    if (filter && !filter(item.text.c_str(), n)) continue;
    items->push_back(item);
    // Keeps the stored number beside each accepted item, since skipped entries make position and
    // number drift apart.
    numbers->push_back(n);
  }
  RegCloseKey(key);
  return true;
}

}  // namespace

bool SaveListItems(const std::string& keyPath, QComboBox* combo, unsigned first) {
  std::vector<StoredItem> items;
  for (int i = 0; i < combo->count(); ++i)
    items.push_back({combo->itemData(i).toUInt(), combo->itemText(i).toStdString()});
  // A combo with nothing selected passes -1, which SaveItems turns into a number that belongs to
  // no item.
  return SaveItems(keyPath, items, combo->currentIndex(), first);
}

bool SaveListItems(const std::string& keyPath, QListWidget* list, unsigned first) {
  std::vector<StoredItem> items;
  for (int i = 0; i < list->count(); ++i)
    items.push_back({list->item(i)->data(Qt::UserRole).toUInt(), list->item(i)->text().toStdString()});
  return SaveItems(keyPath, items, list->currentRow(), first);
}

bool LoadListItems(const std::string& keyPath, QComboBox* combo, unsigned first, ListItemFilter filter,
                   const char* defaultText) {
  std::vector<StoredItem> items;
  std::vector<unsigned> numbers;
  DWORD selected = 0;
  // Loaded before the combo is cleared, so a missing key leaves its present items untouched.
  if (!LoadItems(keyPath, first, filter, &items, &numbers, &selected)) return false;
  combo->clear();
  int chosen = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    combo->addItem(QString::fromStdString(items[i].text), items[i].data);
    // Compared by stored number, not by position: if items 1 to 3 are stored, the filter rejects 2
    // and Default is 3, the chosen index is 1.
    if (numbers[i] == selected) chosen = static_cast<int>(i);
  }
  // The default text counts only when the saved item was not loaded. If it is not found either,
  // the index stays -1 and the combo shows no selection.
  if (chosen < 0 && defaultText) chosen = combo->findText(QString::fromLatin1(defaultText));
  combo->setCurrentIndex(chosen);
  return true;
}

bool LoadListItems(const std::string& keyPath, QListWidget* list, unsigned first, ListItemFilter filter) {
  std::vector<StoredItem> items;
  std::vector<unsigned> numbers;
  DWORD selected = 0;
  if (!LoadItems(keyPath, first, filter, &items, &numbers, &selected)) return false;
  list->clear();
  int chosen = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    // Passing the list as parent already adds the item and gives the list ownership, so there is
    // no separate add call.
    auto* item = new QListWidgetItem(QString::fromStdString(items[i].text), list);
    item->setData(Qt::UserRole, items[i].data);
    if (numbers[i] == selected) chosen = static_cast<int>(i);
  }
  // Without a match the first row is taken, unlike in the combo version, which has a default text;
  // an empty list gets -1.
  list->setCurrentRow(chosen >= 0 ? chosen : (list->count() ? 0 : -1));
  return true;
}
