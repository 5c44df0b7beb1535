/*
 * Runs the tone page: four channels each keep brightness, contrast, gamma position, three levels
 * and a table. The current tool decides which of these RebuildTable turns into the table, and
 * SetTable hands that to the manager. Edits change the current channel's values, then rebuild and
 * send its table, while choosing a tool does so for the channels the image class uses.
 * OnInitDialog must create the controls and graph windows before a tool is selected. Code that
 * fills controls blocks the sliders' signals, because their handlers write to the manager.
 */
#include "pagetone.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imgenhance.h"
#include "mainframe.h"
#include "never_destroyed.h"
#include "numedit.h"
#include "qfui/qfui.h"
#include "scanner_interface.h"
#include "tonegraph.h"
#include "uiglobals.h"
#include "win32/win32.h"

namespace {

// One enhancement object for the whole module; it keeps no state.
C_ImageEnhanceInterface& Enhance() {
  static C_ImageEnhanceInterface& enhance = NeverDestroyed<C_ImageEnhanceInterface>();
  return enhance;
}

// Gives 0 when there is no manager.
int32_t CurrentValue(uint32_t id) {
  int32_t value = 0;
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->GetCurrentCapabilitySetting(id, &value);
  return value;
}

int32_t DefaultValue(uint32_t id) {
  int32_t value = 0;
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->GetDefaultCapabilitySetting(id, &value);
  return value;
}

void SetValue(uint32_t id, int32_t value) {
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->SetCurrentCapability(id, &value);
}

void EnableRefresh(int enable) {
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->EnableRefresh(enable);
}

// Slider range from the manager's final range; false when it has none.
bool FinalRange(uint32_t id, IopRange* range) {
  Iop_Manager* m = Dispatch().GetIopManager();
  if (!m) return false;
  // Room for one range is offered; a result other than 0 means the range must not be used.
  int32_t count = 1;
  return m->GetFinalCapabilityRange(id, range, &count) == 0;
}

struct ControlText {
  int id;
  const char* text;
};

// Tool tips of the page's controls.
constexpr ControlText kTips[] = {
    {1047, "Contrast/Brightness"}, {1048, "Gamma"}, {1052, "Auto Tone"}, {1056, "Histogram"},
    {1061, "Special Tone Curves"}, {1063, "Contrast Control"}, {1065, "Brightness Control"},
    {1066, "Restore Defaults"}, {1069, "Pick Shadow"}, {1075, "Pick Midtone"}, {1072, "Pick Highlight"},
    {1080, "Load Curve"}, {1081, "Save Curve"}, {1082, "Gamma Control"}, {1083, "Gamma Control"},
    {1104, "Preset Adjustments"}, {1145, "Color Channel"},
};

// Captions of the special-curve combo.
constexpr const char* kSpecialCurves[] = {"Linear", "Lighten Shadows", "Darken Midtones", "Increase Contrast",
                                          "Auto Levels", "Custom"};

// Controls that belong to one tool or another; hidden when a tool is chosen.
constexpr int kToolControls[] = {1063, 1065, 1120, 1124, 1095, 1096, 1099, 1100, 1066, 1082, 1083, 1101, 1102,
                                 1067, 1073, 1070, 1069, 1075, 1072, 1080, 1081, 1104, 1117, 1118, 1119};

// Top to bottom along the left axis, then left to right along the lower one; OnInitDialog pairs
// this order with its own list of positions.
constexpr int kAxisMarks[] = {1135, 1138, 1140, 1139, 1136};

// Vertical "Output" label painted rotated by 90 degrees.
class OutputLabel : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    QFont f = font();
    f.setWeight(QFont::Normal);
    f.setFamily(QStringLiteral("Arial"));
    p.setFont(f);
    // With the origin moved to the lower left corner, the turn makes the text run upwards. The
    // text rectangle therefore swaps width and height: a widget of 18 by 120 draws into 120 by 18.
    p.translate(0, height());
    p.rotate(-90);
    p.drawText(QRect(0, 0, height(), width()), Qt::AlignCenter, QString::fromLatin1(PageString(61219)));
  }
};

}  // namespace

// Finds the black and white input levels that leave about half a percent of the pixels outside at
// each end. Black ends at 100 or below and white at 155 or above, so the two stay at least 55
// apart and on either side of the default mid level of 128.
void AutoLevelsFromHistogram(const uint32_t* counts, uint32_t total, int* black, int* white) {
  // Without a histogram there is nothing to fit: the straight identity.
  if (total == 0) {
    *black = 0;
    *white = 255;
    return;
  }
  auto fromDark = [&](double share) {
    // The sum must exceed the limit, not just reach it. With 20000 pixels and a share of 0.005 the
    // limit is 100, and the first level whose running sum passes 100 is returned.
    const double limit = total * share;
    double sum = 0;
    for (int i = 0; i < 256; ++i) {
      sum += counts[i];
      if (sum > limit) return i;
    }
    return 255;
  };
  auto fromBright = [&](double share) {
    const double limit = total * share;
    double sum = 0;
    for (int i = 255; i >= 0; --i) {
      sum += counts[i];
      if (sum > limit) return i;
    }
    return 0;
  };
  // A level below 10 counts as no shadow gap and becomes 0. One above 100 is sought again with
  // half the share, which can only give the same or a darker level, and is then held to 100.
  int b = fromDark(0.005);
  if (b < 10) b = 0;
  else if (b > 100) b = std::min(fromDark(0.0025), 100);
  // The mirror of the black side: above 245 becomes 255, and below 155 the smaller share is tried,
  // with 155 as the floor.
  int w = fromBright(0.005);
  if (w > 245) w = 255;
  else if (w < 155) w = std::max(fromBright(0.0025), 155);
  *black = b;
  *white = w;
}

// The slider has two scales that meet at position 900, gamma 1.0. Position 0 gives 0.1, 1000 gives
// 2.0 and 1800 gives 10.0, so one position is worth 0.001 below the middle and 0.01 above it.
double GammaFromPosition(int p) { return p > 900 ? (p - 900) / 100.0 + 1.0 : p / 1000.0 + 0.1; }

// The inverse, cut to a whole position: 2.2 gives 1020 and 0.5 gives 400. The result is not
// limited to the slider's range; the caller clamps it.
int PositionFromGamma(double g) {
  return g > 1.0 ? static_cast<int>((g - 1.0) * 100 + 900) : static_cast<int>((g - 0.1) * 1000);
}

CPageTone::CPageTone(QWidget* parent) : CUiPropertyPage(QStringLiteral("Image Adjustment"), parent) {
  // Only channel 0 is read from the manager; OnInitDialog copies it to the other three.
  brightness[0] = CurrentValue(IOP_ICAP_BRIGHTNESS);
  contrast[0] = CurrentValue(IOP_ICAP_CONTRAST);
  for (int c = 0; c < 4; ++c) {
    blackLevel[c] = 0;
    midLevel[c] = 128;
    whiteLevel[c] = 255;
    gammaPosition[c] = 900;
  }
}

CPageTone::~CPageTone() = default;

uint32_t CPageTone::TableCapability(int channel) {
  static constexpr uint32_t kCaps[4] = {IOP_CAP_MASTERCURVE, IOP_CAP_REDCURVE, IOP_CAP_GREENCURVE,
                                        IOP_CAP_BLUECURVE};
  // Channel 0 is the master curve, and 1 to 3 are red, green and blue. The mask keeps any number
  // inside the table.
  return kCaps[channel & 3];
}

// Puts all four channels on the default brightness and contrast and sends their tables. It works
// without a window: the controls are not updated, and gamma positions, levels and the current tool
// stay as they are.
void CPageTone::ResetToneCurves() {
  currentChannel = 0;
  brightness[0] = DefaultValue(IOP_ICAP_BRIGHTNESS);
  contrast[0] = DefaultValue(IOP_ICAP_CONTRAST);
  for (int c = 1; c < 4; ++c) brightness[c] = brightness[0], contrast[c] = contrast[0];
  for (int c = 0; c < 4; ++c) {
    // The factor and offset map a setting of 0 to 100 onto -100 to 100, so 50 becomes 0.
    Enhance().CurveFromBC(tables[c].data(), 2 * brightness[c] - 100, 2 * contrast[c] - 100);
    SetTable(c);
  }
}

void CPageTone::LoadBitmaps() {
  if (!HasWindow()) return;
  // Each picture follows the system colours and replaces the control's previous one.
  constexpr struct {
    int controlId, bitmapId;
  } kButtons[] = {{1047, 4006}, {1048, 4010}, {1069, 153}, {1075, 4012}, {1072, 4013}},
    kStatics[] = {{1095, 140}, {1096, 138}, {1099, 141}, {1100, 139}, {1101, 4008}, {1102, 4009},
                  {1135, 176}, {1138, 177}, {1140, 174}, {1139, 177}, {1136, 176}};
  for (const auto& b : kButtons) SetButtonBitmap(this, b.controlId, b.bitmapId);
  for (const auto& s : kStatics) SetStaticBitmap(this, s.controlId, s.bitmapId);
}

void CPageTone::SetPickButton(int mode, int checked) {
  // A mode that is no pick mode gives 0, and no button changes.
  const int id = mode == kModeWhitePick ? 1072 : mode == kModeMidPick ? 1075 : mode == kModeBlackPick ? 1069 : 0;
  if (id && HasWindow()) CheckDlgButton(this, id, checked != 0);
}

void CPageTone::InvalidateGraph() {
  if (graph_) graph_->update();
}

uint32_t CPageTone::ImageClass() { return CapGetU32(IOP_CAP_IMAGECLASS); }

// Creates the controls and connects their signals. Each gets a numeric id, by which the rest of
// the page looks it up, so an id changed here must change in kToolControls, kTips and the handlers
// too.
void CPageTone::BuildControls() {
  setMinimumSize(300, 330);
  auto* frame = WithId(new QFrame(this), 1103);
  frame->setFrameShape(QFrame::Box);
  frame->setGeometry(40, 40, 200, 180);
  auto* output = WithId(new OutputLabel(this), 1123);
  output->setGeometry(8, 60, 18, 120);
  for (int id : kAxisMarks) WithId(new QLabel(this), id)->resize(9, 9);
  auto tool = [this](int id, int x) {
    auto* b = WithId(new QToolButton(this), id);
    b->setCheckable(true);
    // Tools exclude one another through Qt, so one stays pressed. The clicked signal comes from
    // the user only: code that checks a button must call SelectTool itself.
    b->setAutoExclusive(true);
    b->setGeometry(x, 8, 23, 23);
    QObject::connect(b, &QToolButton::clicked, this, [this, id] { SelectTool(id); });
    return b;
  };
  tool(1047, 8);
  tool(1048, 31);
  for (int id : {1052, 1056, 1061}) {
    // The last digit of the id sets the place: 1052 lands at 108, 1056 at 204 and 1061 at 84.
    QToolButton* b = tool(id, 60 + 24 * (id % 10));
    b->hide();
    b->setEnabled(false);
  }
  WithId(new QLabel(QStringLiteral("Channel"), this), 1116)->setGeometry(150, 8, 50, 20);
  auto* channel = WithId(new QComboBox(this), 1145);
  channel->setGeometry(200, 8, 90, 22);
  // These numbers name strings, not controls, although 1117 and 1119 also serve as label ids. The
  // entry's index is used as the channel number, so the order matters.
  for (int id : {1114, 1117, 1119, 1121}) channel->addItem(QString::fromLatin1(PageString(id)));
  QObject::connect(channel, &QComboBox::activated, this, [this] { OnChannelChange(); });
  auto* title = WithId(new QLabel(this), 1111);
  title->setGeometry(8, 236, 200, 18);
  auto slider = [this](int id, int y) {
    auto* s = WithId(new QSlider(Qt::Horizontal, this), id);
    s->setGeometry(60, y, 180, 22);
    // Without tracking a drag reports its value once, on release, so tables are not rebuilt and
    // sent for each pixel of movement.
    s->setTracking(false);
    s->setTickPosition(QSlider::TicksBelow);
    return s;
  };
  QSlider* contrastSlider = slider(1063, 258);
  QSlider* brightnessSlider = slider(1065, 290);
  QSlider* gammaSlider = slider(1082, 258);
  WithId(new QLabel(QStringLiteral("Contrast"), this), 1120)->setGeometry(8, 258, 50, 20);
  WithId(new QLabel(QStringLiteral("Brightness"), this), 1124)->setGeometry(8, 290, 50, 20);
  for (int id : {1095, 1096, 1099, 1100, 1101, 1102, 1115}) WithId(new QLabel(this), id)->resize(16, 16);
  auto edit = [this](int id, int x, bool decimal) {
    auto* e = WithId(new CNumEdit(this), id);
    e->m_bAllowDecimal = decimal ? 1 : 0;
    e->setGeometry(x, 320, 40, 20);
    return e;
  };
  CNumEdit* blackEdit = edit(1067, 8, false);
  CNumEdit* midEdit = edit(1073, 60, false);
  CNumEdit* whiteEdit = edit(1070, 112, false);
  CNumEdit* gammaEdit = edit(1083, 250, true);
  for (CNumEdit* e : {blackEdit, midEdit, whiteEdit}) e->setMaxLength(3);
  const char* levelLabels[] = {"Black-point", "Mid-point", "White-point"};
  for (int k = 0; k < 3; ++k) WithId(new QLabel(QString::fromLatin1(levelLabels[k]), this), 1117 + k)->setGeometry(8 + 52 * k, 342, 50, 16);
  auto button = [this](int id, const char* text, int x, int y) {
    auto* b = WithId(new QPushButton(QString::fromLatin1(text), this), id);
    b->setGeometry(x, y, 80, 23);
    return b;
  };
  button(1080, "Load...", 250, 40);
  button(1081, "Save...", 250, 68);
  button(1066, "Restore Defaults", 200, 236);
  auto pick = [this](int id, int x) {
    auto* b = WithId(new QToolButton(this), id);
    // Not exclusive like the tools, because all three may be up at once; OnPickButton releases the
    // other two by hand.
    b->setCheckable(true);
    b->setGeometry(x, 296, 23, 23);
    return b;
  };
  pick(1069, 8);
  pick(1075, 60);
  pick(1072, 112);
  auto* special = WithId(new QComboBox(this), 1104);
  special->setGeometry(8, 258, 160, 22);
  for (const char* text : kSpecialCurves) special->addItem(QString::fromLatin1(text));
  for (const ControlText& t : kTips)
    if (QWidget* w = DlgItem(this, t.id)) w->setToolTip(QString::fromLatin1(t.text));

  QObject::connect(contrastSlider, &QSlider::valueChanged, this, [this] { OnBrightnessContrastScroll(); });
  QObject::connect(brightnessSlider, &QSlider::valueChanged, this, [this] { OnBrightnessContrastScroll(); });
  // Qt reports the action before the value changes. It is kept here so that OnGammaScroll can tell
  // an arrow key from a drag, and cleared after use so that it does not colour a later change.
  QObject::connect(gammaSlider, &QSlider::actionTriggered, this, [this](int action) { lastGammaAction_ = action; });
  QObject::connect(gammaSlider, &QSlider::valueChanged, this, [this] {
    OnGammaScroll(lastGammaAction_);
    lastGammaAction_ = 0;
  });
  QObject::connect(DlgButton(this, 1066), &QAbstractButton::clicked, this, [this] { OnRestoreDefaults(); });
  QObject::connect(DlgButton(this, 1080), &QAbstractButton::clicked, this, [this] { OnLoad(); });
  QObject::connect(DlgButton(this, 1081), &QAbstractButton::clicked, this, [this] { OnSave(); });
  for (int id : {1069, 1075, 1072})
    QObject::connect(DlgButton(this, id), &QAbstractButton::clicked, this, [this, id] { OnPickButton(id); });
  QObject::connect(special, &QComboBox::activated, this, [this](int entry) { OnSpecialCurve(entry); });
  for (int id : {1067, 1073, 1070})
    QObject::connect(static_cast<CNumEdit*>(DlgEdit(this, id)), &CStepEdit::killFocus, this,
                     [this, id] { OnKillFocusLevel(id); });
  QObject::connect(gammaEdit, &CStepEdit::killFocus, this, [this] { OnKillFocusGamma(); });
}

// Builds the page, loads ranges and starting values, and only then selects the first tool.
// SelectTool shows the graph windows and sends tables made from the channel values, so both must
// be ready by that point.
int CPageTone::OnInitDialog() {
  BuildControls();
  // The graph frame becomes square, centred along its longer side.
  QWidget* frame = DlgItem(this, 1103);
  QRect r = frame->geometry();
  const int side = std::min(r.width(), r.height());
  // The frame of 200 by 180 at (40, 40) becomes 180 by 180 at (50, 40).
  r = QRect(r.left() + (r.width() - side) / 2, r.top() + (r.height() - side) / 2, side, side);
  frame->setGeometry(r);
  const QPoint marks[] = {r.topLeft(), QPoint(r.left(), r.center().y()), r.bottomLeft(),
                          QPoint(r.center().x(), r.bottom()), r.bottomRight()};
  for (int k = 0; k < 5; ++k)
    if (QWidget* m = DlgItem(this, kAxisMarks[k])) m->move(marks[k] - QPoint(m->width() / 2, m->height() / 2));

  LoadBitmaps();
  auto* channel = DlgCombo(this, 1145);
  channel->setCurrentIndex(0);
  DlgCombo(this, 1104)->setCurrentIndex(0);

  IopRange range{};
  for (auto [id, cap] : {std::pair{1065, uint32_t(IOP_ICAP_BRIGHTNESS)}, std::pair{1063, uint32_t(IOP_ICAP_CONTRAST)}}) {
    QSlider* s = DlgSlider(this, id);
    // Setting a range can move the value. Unblocked, that would run the scroll handler and
    // overwrite the manager's settings before the page has shown them.
    QSignalBlocker block(s);
    if (FinalRange(cap, &range)) {
      s->setRange(static_cast<int>(range.minimum), static_cast<int>(range.maximum));
      const int tenth = static_cast<int>((range.maximum - range.minimum) / 10);
      s->setTickInterval(tenth);
      s->setPageStep(tenth);
    }
  }
  QSlider* gamma = DlgSlider(this, 1082);
  {
    QSignalBlocker block(gamma);
    gamma->setRange(0, 1800);
    gamma->setTickInterval(200);
    gamma->setPageStep(200);
    gamma->setValue(900);
  }
  gammaPosition[0] = 900;
  {
    QSignalBlocker b1(DlgSlider(this, 1065)), b2(DlgSlider(this, 1063));
    DlgSlider(this, 1065)->setValue(brightness[0]);
    DlgSlider(this, 1063)->setValue(contrast[0]);
  }
  // Must come before SelectTool below, which may send tables for all four channels.
  for (int c = 1; c < 4; ++c) brightness[c] = brightness[0], contrast[c] = contrast[0], gammaPosition[c] = 900;

  const QRect inner = r.adjusted(2, 2, -2, -2);
  curve_ = new CCurveWnd(this, this);
  WithId(curve_, 1126)->setGeometry(inner);
  curve_->hide();
  graph_ = new CHistogramWnd(this, this);
  WithId(graph_, 1143)->setGeometry(inner);
  graph_->show();
  markers_ = new CLevelMarkersWnd(this, this);
  WithId(markers_, 1130)->setGeometry(r.left() - 9, r.bottom() + 2, r.width() + 18, 12);
  markers_->hide();

  ShowLevels();

  const uint32_t imageClass = ImageClass();
  // Image class 2 does not start in the automatic tool even when the flag is set; SelectTool then
  // clears the flag.
  if (automatic && imageClass != 2) {
    CheckDlgButton(this, kToolAutomatic, true);
    SelectTool(kToolAutomatic);
  } else {
    CheckDlgButton(this, kToolContrast, true);
    SelectTool(kToolContrast);
  }
  ShowDlgItem(this, kToolGamma, false);
  ShowDlgItem(this, 1116, false);
  ShowDlgItem(this, 1145, false);
  return 1;
}

// Copies the current channel's levels to the three fields and the markers. It changes no table.
void CPageTone::ShowLevels() {
  if (!HasWindow()) return;
  const int c = currentChannel & 3;
  DlgEdit(this, 1067)->setText(QString::number(blackLevel[c]));
  DlgEdit(this, 1073)->setText(QString::number(midLevel[c]));
  DlgEdit(this, 1070)->setText(QString::number(whiteLevel[c]));
  if (markers_) {
    markers_->black = blackLevel[c];
    markers_->white = whiteLevel[c];
    markers_->SetMid(midLevel[c]);
    markers_->update();
  }
}

// Switches the page to a tool: sets which controls show, fetches the histogram where the tool
// needs one, then rebuilds and sends tables by the new tool's rule. A switch therefore replaces
// the tables the previous tool made, while that tool's settings stay stored for its next turn.
void CPageTone::SelectTool(int tool) {
  qfui::WaitCursor wait;
  // Leaving the automatic tool brings back the channel chosen before it, since RunAutomatic may
  // have moved from channel 0 to 1.
  if (currentTool == kToolAutomatic && HasWindow()) {
    DlgCombo(this, 1145)->setCurrentIndex(savedChannel_);
    OnChannelChange();
  }
  currentTool = tool;
  // Hides the controls of each tool first; the cases below show only what their own tool needs.
  for (int id : kToolControls) ShowDlgItem(this, id, false);
  auto show = [this](std::initializer_list<int> ids) {
    for (int id : ids) ShowDlgItem(this, id, true);
  };
  QLabel* title = qobject_cast<QLabel*>(DlgItem(this, 1111));
  switch (tool) {
    case kToolContrast:
      if (title) title->setText(QString::fromLatin1(PageString(4022)));
      show({1063, 1065, 1120, 1124, 1095, 1096, 1099, 1100, 1066});
      break;
    case kToolGamma:
      if (title) title->setText(QString::fromLatin1(PageString(4023)));
      show({1082, 1083, 1101, 1102, 1066});
      break;
    case kToolHistogram:
      if (title) title->setText(QString::fromLatin1(PageString(4025)));
      show({1067, 1073, 1070, 1117, 1118, 1119, 1069, 1075, 1072, 1080, 1081, 1066});
      break;
    case kToolCurves:
      if (title) title->setText(QString::fromLatin1(PageString(4026)));
      show({1104, 1080, 1081});
      break;
    case kToolAutomatic:
      if (title) title->setText(QString::fromLatin1(PageString(1046)));
      // Saved before RunAutomatic below can change the channel.
      savedChannel_ = currentChannel;
      break;
    default:
      break;
  }
  if (graph_) graph_->setVisible(tool != kToolCurves);
  if (curve_) curve_->setVisible(tool == kToolCurves);
  if (markers_) markers_->setVisible(tool == kToolHistogram);
  automatic = tool == kToolAutomatic ? 1 : 0;
  // Must precede RunAutomatic, which fits its levels to these counts.
  if (tool == kToolAutomatic || tool == kToolHistogram || tool == kToolCurves) FetchHistogram();
  for (int id : kAxisMarks) ShowDlgItem(this, id, tool != kToolHistogram);
  ImageClass();
  UpdateChannelControls();
  update();
  InvalidateGraph();
  // The levels have to be fitted before ApplyAllChannels turns them into tables.
  if (tool == kToolAutomatic) RunAutomatic();
  ApplyAllChannels();
  // Picking sets levels, which only the histogram tool uses, so a pick still under way ends with
  // any other tool.
  if (tool != kToolHistogram) EndPickMode();
}

void CPageTone::FetchHistogram() {
  const uint32_t imageClass = ImageClass();
  // For these classes the counts already held stay in place.
  if (imageClass == 1 || imageClass == 5) return;
  Iop_Manager* m = Dispatch().GetIopManager();
  if (!m) return;
  uint32_t largest = 0;
  if (m->GetHistogram(histograms[0].data(), histograms[1].data(), histograms[2].data(), histograms[3].data(),
                      &largest) != 0) {
    // With zero counts the total is 0 as well, and AutoLevelsFromHistogram answers with 0 and 255.
    for (auto& h : histograms) h.fill(0);
  }
  uint64_t total = 0;
  // Channel 0 alone gives the pixel count, which then serves as the total for each channel. The
  // sum is 64 bits wide and capped, so it cannot wrap to a small number.
  for (uint32_t n : histograms[0]) total += n;
  pixelCount = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  InvalidateGraph();
}

// Returns the pointer to crop mode and releases the pick buttons. In any other mode it does
// nothing, so callers need not check first.
void CPageTone::EndPickMode() {
  const int mode = Dispatch().pointerMode;
  // The test relies on the mid pick mode lying between the white and the black one.
  if (mode < kModeWhitePick || mode > kModeBlackPick) return;
  if (g_mainFrame)
    g_mainFrame->SetPickMode(kModeCrop);
  else
    Dispatch().pointerMode = kModeCrop;
  for (int id : {1069, 1075, 1072}) CheckDlgButton(this, id, false);
}

void CPageTone::UpdateChannelControls() {
  if (!HasWindow()) return;
  const int c = currentChannel & 3;
  // The sliders only display stored values here; without the blocks each change would start its
  // handler and send a table.
  QSignalBlocker b1(DlgSlider(this, 1065)), b2(DlgSlider(this, 1063)), b3(DlgSlider(this, 1082));
  DlgSlider(this, 1065)->setValue(brightness[c]);
  DlgSlider(this, 1063)->setValue(contrast[c]);
  DlgSlider(this, 1082)->setValue(gammaPosition[c]);
  char text[32];
  std::snprintf(text, sizeof(text), "%4.2f", GammaFromPosition(gammaPosition[c]));
  DlgEdit(this, 1083)->setText(QString::fromLatin1(text).trimmed());
  ShowLevels();
  if (curve_) curve_->channel = c;
}

// Recomputes one channel's table by the current tool's rule and sends nothing; callers follow it
// with SetTable.
void CPageTone::RebuildTable(int c) {
  c &= 3;
  switch (currentTool) {
    case kToolGamma:
      Enhance().CurveFromGamma(tables[c].data(), GammaFromPosition(gammaPosition[c]));
      break;
    case kToolHistogram:
      // Three points give a spline that takes black to 0, mid to 128 and white to 255. Their order
      // must hold, which the callers that accept typed or picked levels check.
      CCurveBuilder::Build({{blackLevel[c], 0}, {midLevel[c], 128}, {whiteLevel[c], 255}}, tables[c].data());
      break;
    case kToolCurves:
      if (curve_) tables[c] = curve_->tables[c];
      break;
    case kToolAutomatic:
      // Two points give a straight line, and the mid level plays no part. With black 20 and white
      // 220, input 120 becomes 127.5, stored as 127.
      CCurveBuilder::Build({{blackLevel[c], 0}, {whiteLevel[c], 255}}, tables[c].data());
      break;
    default:
      Enhance().CurveFromBC(tables[c].data(), 2 * brightness[c] - 100, 2 * contrast[c] - 100);
      break;
  }
}

void CPageTone::SetTable(int c) {
  qfui::WaitCursor wait;
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->SetCurrentCapability(TableCapability(c), tables[c & 3].data());
}

// Rebuilds and sends the tables the image class uses: the master alone, or all four for
// kFourChannelClass.
void CPageTone::ApplyAllChannels() {
  if (ImageClass() != kFourChannelClass) {
    EnableRefresh(1);
    RebuildTable(0);
    SetTable(0);
    return;
  }
  // The row puts the master last when it is the current channel, and blue last when a colour is.
  const int order[2][4] = {{3, 2, 1, 0}, {0, 1, 2, 3}};
  const int* channels = order[currentChannel != 0 ? 1 : 0];
  for (int k = 0; k < 4; ++k) {
    // Refresh is off for the first three tables and on again before the fourth, so that the
    // manager is not asked to refresh for a half-changed set.
    EnableRefresh(k == 3 ? 1 : 0);
    RebuildTable(channels[k]);
    SetTable(channels[k]);
  }
  InvalidateGraph();
}

void CPageTone::OnChannelChange() {
  // A combo without a selection reports -1, which becomes channel 0.
  if (QComboBox* combo = DlgCombo(this, 1145)) currentChannel = std::clamp(combo->currentIndex(), 0, 3);
  UpdateChannelControls();
  InvalidateGraph();
  if (curve_) curve_->update();
}

// Serves both sliders, so it reads and sends both values whichever one moved. The table follows
// the two settings and is computed directly, whatever the current tool is.
void CPageTone::OnBrightnessContrastScroll() {
  const int c = currentChannel & 3;
  brightness[c] = DlgSlider(this, 1065)->value();
  contrast[c] = DlgSlider(this, 1063)->value();
  SetValue(IOP_ICAP_BRIGHTNESS, brightness[c]);
  SetValue(IOP_ICAP_CONTRAST, contrast[c]);
  Enhance().CurveFromBC(tables[c].data(), 2 * brightness[c] - 100, 2 * contrast[c] - 100);
  SetTable(c);
  InvalidateGraph();
}

void CPageTone::OnGammaScroll(int action) {
  QSlider* s = DlgSlider(this, 1082);
  int p = s->value();
  // Below 1.0 a step of one position is a thousandth: arrow keys move ten.
  if ((action == QAbstractSlider::SliderSingleStepAdd || action == QAbstractSlider::SliderSingleStepSub) && p < 900) {
    // Qt has already moved the slider by one, so nine more make ten: from 500 it stands at 501 and
    // goes on to 510.
    p += action == QAbstractSlider::SliderSingleStepAdd ? 9 : -9;
    p = std::clamp(p, 0, 1800);
    // Blocked, or this correction would call the handler again.
    QSignalBlocker block(s);
    s->setValue(p);
  }
  const int c = currentChannel & 3;
  gammaPosition[c] = p;
  char text[32];
  std::snprintf(text, sizeof(text), "%4.2f", GammaFromPosition(p));
  DlgEdit(this, 1083)->setText(QString::fromLatin1(text).trimmed());
  RebuildTable(c);
  SetTable(c);
  InvalidateGraph();
}

// Takes over a typed gamma when the field loses focus. Text that is empty, has two decimal
// separators or lies outside 0.1 to 10.0 is replaced by the stored value, and the table stays as
// it was.
void CPageTone::OnKillFocusGamma() {
  QLineEdit* edit = DlgEdit(this, 1083);
  const int c = currentChannel & 3;
  const std::string text = edit->text().toStdString();
  const auto* numEdit = static_cast<CNumEdit*>(edit);
  const char separator = numEdit->m_szDecimal[0];
  std::string normal = text;
  if (std::count(text.begin(), text.end(), separator) > 1) normal.clear();
  // strtod is given a point whatever separator the field uses.
  std::replace(normal.begin(), normal.end(), separator, '.');
  char* end = nullptr;
  const double g = normal.empty() ? 0 : std::strtod(normal.c_str(), &end);
  if (normal.empty() || g < 0.1 || g > 10.0) {
    char shown[32];
    std::snprintf(shown, sizeof(shown), "%4.2f", GammaFromPosition(gammaPosition[c]));
    edit->setText(QString::fromLatin1(shown).trimmed());
    return;
  }
  gammaPosition[c] = std::clamp(PositionFromGamma(g), 0, 1800);
  {
    QSignalBlocker block(DlgSlider(this, 1082));
    DlgSlider(this, 1082)->setValue(gammaPosition[c]);
  }
  RebuildTable(c);
  SetTable(c);
  InvalidateGraph();
}

// Resets the current tool's values for the current channel only, then shows them and sends the
// rebuilt table. Other channels and other tools' settings are left alone.
void CPageTone::OnRestoreDefaults() {
  qfui::WaitCursor wait;
  const int c = currentChannel & 3;
  switch (currentTool) {
    case kToolContrast: {
      brightness[c] = DefaultValue(IOP_ICAP_BRIGHTNESS);
      SetValue(IOP_ICAP_BRIGHTNESS, brightness[c]);
      contrast[c] = DefaultValue(IOP_ICAP_CONTRAST);
      SetValue(IOP_ICAP_CONTRAST, contrast[c]);
      break;
    }
    case kToolGamma:
      gammaPosition[c] = 900;
      break;
    case kToolHistogram:
      blackLevel[c] = 0, midLevel[c] = 128, whiteLevel[c] = 255;
      break;
    case kToolCurves:
      if (curve_) curve_->SetPoints(c, {{0, 0}, {255, 255}});
      break;
    default:
      break;
  }
  UpdateChannelControls();
  RebuildTable(c);
  SetTable(c);
  InvalidateGraph();
  if (QWidget* b = DlgItem(this, 1066)) b->setFocus();
}

void CPageTone::OnSpecialCurve(int entry) {
  if (!curve_) return;
  const int c = currentChannel & 3;
  // Entries without a case below, such as 0, keep this straight line.
  std::vector<CurvePoint> pts{{0, 0}, {255, 255}};
  switch (entry) {
    case 1: pts = {{0, 0}, {30, 103}, {100, 195}, {255, 255}}; break;
    case 2: pts = {{0, 0}, {155, 131}, {255, 255}}; break;
    case 3: pts = {{0, 0}, {75, 40}, {175, 225}, {255, 255}}; break;
    case 4: {
      // Fits all four channels, not just the current one, and returns early because each table is
      // sent inside the loop.
      for (int ch = 0; ch < 4; ++ch) {
        int b = 0, w = 255;
        AutoLevelsFromHistogram(histograms[ch].data(), pixelCount, &b, &w);
        curve_->SetPoints(ch, {{b, 0}, {w, 255}});
        // Relies on SetPoints having brought the curve window's table up to date.
        tables[ch] = curve_->tables[ch];
        SetTable(ch);
      }
      curve_->update();
      InvalidateGraph();
      return;
    }
    default: break;
  }
  curve_->SetPoints(c, pts);
  RebuildTable(c);
  SetTable(c);
  curve_->update();
}

void CPageTone::OnCurveEdited() {
  // Shows "Custom". Changing the index in code does not emit activated, so OnSpecialCurve does not
  // run and replace the edited curve.
  if (QComboBox* special = DlgCombo(this, 1104)) special->setCurrentIndex(5);
  const int c = currentChannel & 3;
  if (curve_) tables[c] = curve_->tables[c];
}

// Follows a marker drag: stores and shows the levels but leaves the table alone. OnMarkersReleased
// rebuilds and sends it once, at the end.
void CPageTone::OnMarkersMoved(int black, int mid, int white) {
  const int c = currentChannel & 3;
  blackLevel[c] = static_cast<unsigned char>(black);
  midLevel[c] = static_cast<unsigned char>(mid);
  whiteLevel[c] = static_cast<unsigned char>(white);
  DlgEdit(this, 1067)->setText(QString::number(black));
  DlgEdit(this, 1073)->setText(QString::number(mid));
  DlgEdit(this, 1070)->setText(QString::number(white));
}

void CPageTone::OnMarkersReleased() {
  const int c = currentChannel & 3;
  RebuildTable(c);
  SetTable(c);
  InvalidateGraph();
}

void CPageTone::OnKillFocusLevel(int editId) {
  QLineEdit* edit = DlgEdit(this, editId);
  const int c = currentChannel & 3;
  int black = blackLevel[c], mid = midLevel[c], white = whiteLevel[c];
  // A reference to whichever level the field edits, so the new value is checked together with the
  // two unchanged ones before anything is stored.
  int& target = editId == 1067 ? black : editId == 1073 ? mid : white;
  const int previous = target;
  bool ok = false;
  target = edit->text().toInt(&ok);
  if (!ok || !LevelsInOrder(black, mid, white)) {
    edit->setText(QString::number(previous));
    return;
  }
  StoreLevels(c, black, mid, white);
}

// Stores checked levels, shows them and sends the new table. The values must lie within 0 to 255,
// since the casts would wrap others.
void CPageTone::StoreLevels(int c, int black, int mid, int white) {
  blackLevel[c] = static_cast<unsigned char>(black);
  midLevel[c] = static_cast<unsigned char>(mid);
  whiteLevel[c] = static_cast<unsigned char>(white);
  ShowLevels();
  RebuildTable(c);
  SetTable(c);
  InvalidateGraph();
}

void CPageTone::OnPickButton(int buttonId) {
  const int mode = buttonId == 1072 ? kModeWhitePick : buttonId == 1075 ? kModeMidPick : kModeBlackPick;
  // The button has already toggled when the click arrives, so pressing an active one again reads
  // as off and returns to crop mode.
  const bool on = IsDlgButtonChecked(this, buttonId);
  for (int id : {1069, 1075, 1072})
    if (id != buttonId) CheckDlgButton(this, id, false);
  const int newMode = on ? mode : kModeCrop;
  if (g_mainFrame)
    g_mainFrame->SetPickMode(newMode);
  else
    Dispatch().pointerMode = newMode;
}

void CPageTone::ShowPickError(int editId) {
  MessageBoxA(qfui::Hwnd(this), PageString(1152), "", MB_OK | MB_ICONEXCLAMATION);
  if (QWidget* e = DlgItem(this, editId)) e->setFocus();
  EndPickMode();
}

void CPageTone::SetLevelFromPick(int editId, int level) {
  const int c = currentChannel & 3;
  int black = blackLevel[c], mid = midLevel[c], white = whiteLevel[c];
  // A pick is held only to the limits its own marker takes part in.
  const bool fits = editId == 1067   ? level >= 0 && white - level >= 10 && mid - level >= 5
                    : editId == 1073 ? level - black >= 5 && white - level >= 5
                                     : level <= 255 && level - black >= 10 && level - mid >= 5;
  if (!fits) {
    errorPending = 1;
    // Queued, so the message box opens after the present call has returned, not in the middle of
    // the pick.
    QMetaObject::invokeMethod(this, [this, editId] { ShowPickError(editId); }, Qt::QueuedConnection);
    return;
  }
  (editId == 1067 ? black : editId == 1073 ? mid : white) = level;
  StoreLevels(c, black, mid, white);
}

void CPageTone::SetShadowFromPick(int level) { SetLevelFromPick(1067, level); }
void CPageTone::SetMidtoneFromPick(int level) { SetLevelFromPick(1073, level); }
void CPageTone::SetHighlightFromPick(int level) { SetLevelFromPick(1070, level); }

bool CPageTone::OnKillActive() {
  QWidget* focus = focusWidget();
  if (QWidget* combo = DlgItem(this, 1145)) combo->setFocus();
  // A refused pick holds the page once; the flag is cleared here, so the next attempt can leave.
  if (errorPending) {
    errorPending = 0;
    return false;
  }
  if (focus) focus->setFocus();
  return true;
}

// Fits black and white for the three colour channels from their histograms. The master keeps its
// levels, and ApplyAllChannels, called next by SelectTool, builds the tables. Other image classes
// keep the levels they have.
void CPageTone::RunAutomatic() {
  if (ImageClass() != kFourChannelClass) return;
  if (Iop_Manager* m = Dispatch().GetIopManager()) m->EnableTone(1);
  if (currentChannel == 0) currentChannel = 1;
  for (int c = 1; c <= 3; ++c) {
    int b = 0, w = 255;
    AutoLevelsFromHistogram(histograms[c].data(), pixelCount, &b, &w);
    blackLevel[c] = static_cast<unsigned char>(b);
    whiteLevel[c] = static_cast<unsigned char>(w);
  }
}

// Before the window exists only the flag is stored, and OnInitDialog picks the starting tool from
// it.
void CPageTone::SetAutomatic(int on) {
  automatic = on ? 1 : 0;
  if (!HasWindow()) return;
  const int tool = on ? kToolAutomatic : kToolContrast;
  CheckDlgButton(this, tool, true);
  SelectTool(tool);
}

// Runs the current tool again, which fetches a fresh histogram where the tool uses one and resends
// the tables. With no tool yet, or with the automatic one on image class 2, it falls back to
// contrast.
void CPageTone::ReselectTool() {
  if (!HasWindow()) return;
  int tool = currentTool ? currentTool : kToolContrast;
  if (tool == kToolAutomatic && ImageClass() == 2) tool = kToolContrast;
  CheckDlgButton(this, tool, true);
  SelectTool(tool);
}

void CPageTone::UpdateAutomaticButton(bool previewExists) {
  if (!HasWindow()) return;
  const bool show = previewExists && ImageClass() == kFourChannelClass;
  ShowDlgItem(this, kToolAutomatic, show);
  EnableDlgItem(this, kToolAutomatic, show);
  // Label 1115 shows whenever the button does not.
  ShowDlgItem(this, 1115, !show);
}

// Gives the driver file's folder with its closing separator, so "/opt/qf/x.ds" yields "/opt/qf/".
// It is empty when there is no manager, device or file name.
std::string CPageTone::ToneFileFolder() const {
  Iop_Manager* m = Dispatch().GetIopManager();
  ScannerInterface* device = m ? m->GetDeviceObject() : nullptr;
  std::string path = device && device->GetDSFileName() ? device->GetDSFileName() : "";
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Reads levels under the histogram tool and curve points under any other. Data goes into a local
// first, so a file that is refused changes no channel's values.
bool CPageTone::LoadToneFile(const std::string& path) {
  const HWND owner = qfui::Hwnd(this);
  if (currentTool == kToolHistogram) {
    LevelChannels levels;
    if (ReadLevelFile(path, &levels, owner) != ToneFileRead::kOk) return false;
    for (int c = 0; c < 4; ++c) {
      blackLevel[c] = static_cast<unsigned char>(levels[c].black);
      midLevel[c] = static_cast<unsigned char>(levels[c].mid);
      whiteLevel[c] = static_cast<unsigned char>(levels[c].white);
    }
    ShowLevels();
    for (int c = 0; c < 4; ++c) {
      RebuildTable(c);
      SetTable(c);
    }
    InvalidateGraph();
    return true;
  }
  if (!curve_) return false;
  CurveChannels points;
  const ToneFileRead read = ReadCurveFile(path, &points, owner);
  if (read == ToneFileRead::kInvalid) return false;
  if (read == ToneFileRead::kOk)
    for (int c = 0; c < 4; ++c) curve_->SetPoints(c, points[c]);
  // Tables are set again even when the file did not open.
  const std::vector<int> channels = curve_->channel != 0 ? std::vector<int>{1, 2, 3} : std::vector<int>{0};
  for (int c : channels) {
    curve_->Rebuild(c);
    tables[c] = curve_->tables[c];
    SetTable(c);
  }
  if (QComboBox* special = DlgCombo(this, 1104)) special->setCurrentIndex(5);
  curve_->update();
  return read == ToneFileRead::kOk;
}

bool CPageTone::SaveToneFile(const std::string& path) {
  const HWND owner = qfui::Hwnd(this);
  bool ok;
  if (currentTool == kToolHistogram) {
    LevelChannels levels;
    for (int c = 0; c < 4; ++c) levels[c] = {blackLevel[c], midLevel[c], whiteLevel[c]};
    ok = WriteLevelFile(path, levels, owner);
  } else {
    if (!curve_) return false;
    ok = WriteCurveFile(path, curve_->points, owner);
  }
  // A failed write removes the file at that path, so no partial file stays behind.
  if (!ok) std::remove(path.c_str());
  return ok;
}

void CPageTone::OnLoad() {
  const bool hst = currentTool == kToolHistogram;
  const QString filter = hst ? QStringLiteral("Histogram Files (*.hst)") : QStringLiteral("Curve Files ( *.crv)");
  const QString file = QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(ToneFileFolder()), filter,
                                                    nullptr, QFileDialog::ReadOnly);
  if (!file.isEmpty()) LoadToneFile(file.toStdString());
}

void CPageTone::OnSave() {
  const bool hst = currentTool == kToolHistogram;
  const QString filter = hst ? QStringLiteral("Histogram Files (*.hst)") : QStringLiteral("Curve Files ( *.crv)");
  QString file = QFileDialog::getSaveFileName(this, QString(), QString::fromStdString(ToneFileFolder()), filter);
  if (file.isEmpty()) return;
  const QString extension = hst ? QStringLiteral(".hst") : QStringLiteral(".crv");
  if (!file.contains(QLatin1Char('.'))) file += extension;
  SaveToneFile(file.toStdString());
}

void CPageTone::paintEvent(QPaintEvent* e) { CUiPropertyPage::paintEvent(e); }
