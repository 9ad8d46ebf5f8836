#include "wveq/app/runwindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <vector>

#include "wveq/app/filedialog.h"
#include "wveq/app/outputfile.h"
#include "wveq/app/settings.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/model/commands.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/showmsg.h"

namespace wveq {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

void settitleof(QWidget* owner) {
  if (owner && owner->window()) owner->window()->setWindowTitle(qs(settitle()));
}

}  // namespace

RunWindow::RunWindow(QWidget* parent, const QString& program, const QStringList& args) : QDialog(parent) {
  setObjectName(QStringLiteral("runwindow"));
  setWindowTitle(QFileInfo(program).fileName());
  auto* lay = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("ctl_output"));
  text_->setReadOnly(true);
  text_->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 9));
  text_->setMinimumSize(560, 320);
  lay->addWidget(text_);
  // A question the program asks is answered here, as it would be in its console window: the
  // line typed (or Yes, No) goes to the program's input.
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Answer:"), this));
  answer_ = new QLineEdit(this);
  answer_->setObjectName(QStringLiteral("ctl_answer"));
  row->addWidget(answer_, 1);
  auto* send = new QPushButton(QStringLiteral("Send"), this);
  send->setObjectName(QStringLiteral("ctl_send"));
  auto* yes = new QPushButton(QStringLiteral("Yes"), this);
  yes->setObjectName(QStringLiteral("ctl_yes"));
  auto* no = new QPushButton(QStringLiteral("No"), this);
  no->setObjectName(QStringLiteral("ctl_no"));
  for (QPushButton* b : {send, yes, no}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  row->addSpacing(24);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("ctl_2"));
  cancel_->setAutoDefault(false);
  row->addWidget(cancel_);
  lay->addLayout(row);
  answering_ = {answer_, send, yes, no};
  connect(answer_, &QLineEdit::returnPressed, this, [this] { answer(answer_->text()); });
  connect(send, &QPushButton::clicked, this, [this] { answer(answer_->text()); });
  connect(yes, &QPushButton::clicked, this, [this] { answer(QStringLiteral("y")); });
  connect(no, &QPushButton::clicked, this, [this] { answer(QStringLiteral("n")); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
  proc_.setProgram(program);
  proc_.setArguments(args);
  proc_.setWorkingDirectory(runfolder().empty() ? QDir::currentPath() : qs(runfolder()));
  proc_.setProcessChannelMode(QProcess::MergedChannels);
  connect(&proc_, &QProcess::readyRead, this, [this] {
    text_->moveCursor(QTextCursor::End);
    text_->insertPlainText(QString::fromLocal8Bit(proc_.readAll()));
    text_->moveCursor(QTextCursor::End);
  });
  connect(&proc_, &QProcess::finished, this, [this] { ended(); });
  connect(&proc_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) reject();
  });
}

QString RunWindow::output() const { return text_->toPlainText(); }

void RunWindow::answer(const QString& line) {
  if (proc_.state() != QProcess::Running) return;
  // Shown after the question, as the console echoes what is typed.
  text_->moveCursor(QTextCursor::End);
  text_->insertPlainText(line + QLatin1Char('\n'));
  text_->moveCursor(QTextCursor::End);
  proc_.write((line + QLatin1Char('\n')).toLocal8Bit());
  answer_->clear();
  answer_->setFocus();
}

void RunWindow::ended() {
  // The window goes the moment the program has ended (the programs are started without their exit
  // pause), so that no click meant for it lands on the window below; the output of a failed run
  // stays in a window of its own (windowrunner).
  for (QWidget* c : answering_) c->setEnabled(false);
  accept();
}

void RunWindow::cancel() {
  if (proc_.state() == QProcess::NotRunning) return;
  cancelled_ = true;
  cancel_->setEnabled(false);
  proc_.terminate();
  QTimer::singleShot(2000, this, [this] {
    if (proc_.state() != QProcess::NotRunning) proc_.kill();
  });
}

void RunWindow::reject() {
  if (proc_.state() == QProcess::NotRunning) {
    QDialog::reject();
    return;
  }
  cancel();
}

RunOutcome RunWindow::run() {
  RunOutcome o;
  const QFileInfo fi(proc_.program());
  if (!fi.exists()) {
    o.notfound = true;
    return o;
  }
  proc_.start();
  if (!proc_.waitForStarted(10000)) {
    o.error = proc_.errorString().toStdString();
    return o;
  }
  o.started = true;
  answer_->setFocus();
  if (proc_.state() != QProcess::NotRunning) exec();
  proc_.waitForFinished(-1);
  if (proc_.bytesAvailable() > 0) text_->insertPlainText(QString::fromLocal8Bit(proc_.readAll()));
  o.exitcode = !cancelled_ && proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
  return o;
}

namespace {
// The output window of the last failed run, while it is open.
QPointer<QWidget>& failedoutput() {
  static QPointer<QWidget> w;
  return w;
}
}  // namespace

RunOutcome windowrunner(const std::string& program, const std::vector<std::string>& args, bool wait) {
  QStringList a;
  for (const std::string& s : args) a << qs(s);
  if (!wait) {
    RunOutcome o;
    if (!QFileInfo(qs(program)).exists()) {
      o.notfound = true;
      return o;
    }
    o.started = QProcess::startDetached(qs(program), a, runfolder().empty() ? QDir::currentPath() : qs(runfolder()));
    if (!o.started) o.error = "Unable to start " + program;
    return o;
  }
  // A dialog that hid itself to start the run (the not-saved dialog) goes soon: the windows of the
  // run belong to the visible window under it.
  QWidget* owner = QApplication::activeWindow();
  while (owner && !owner->isVisible()) owner = owner->parentWidget() ? owner->parentWidget()->window() : nullptr;
  // No window active (a file dialog has just closed): the main window, which the window
  // manager keeps the run's windows above.
  for (QWidget* t : QApplication::topLevelWidgets())
    if (!owner && t->isVisible() && qobject_cast<QMainWindow*>(t)) owner = t;
  RunWindow w(owner, qs(program), a);
  w.show();
  const RunOutcome o = w.run();
  if (o.started && o.exitcode != 0 && !w.cancelled()) {
    auto* v = new QPlainTextEdit(owner);
    // A window of the main window's (kept above it by the window manager, not modal).
    v->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                      Qt::WindowCloseButtonHint);
    v->setAttribute(Qt::WA_DeleteOnClose);
    v->setObjectName(QStringLiteral("runoutput"));
    v->setReadOnly(true);
    v->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 9));
    v->setLineWrapMode(QPlainTextEdit::NoWrap);
    v->setWindowTitle(w.windowTitle() + (o.exitcode > 0 ? QStringLiteral(" - ended with exit code %1").arg(o.exitcode)
                                                          : QStringLiteral(" - ended abnormally")));
    v->setPlainText(w.output());
    v->resize(640, 400);
    v->show();
    // In front of the main window, which takes the focus back when the run window goes.
    v->raise();
    v->activateWindow();
    failedoutput() = v;
  }
  return o;
}

void installwindowrunner() { setrunner(windowrunner); }

TextViewer::TextViewer(QWidget* parent, const QString& path, bool editable) : QDialog(parent), path_(path) {
  setObjectName(QStringLiteral("textviewer"));
  setWindowTitle(QFileInfo(path).fileName());
  auto* lay = new QVBoxLayout(this);
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("ctl_text"));
  edit_->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 9));
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit_->setReadOnly(!editable);
  edit_->setMinimumSize(600, 400);
  QFile f(path);
  if (f.open(QIODevice::ReadOnly)) edit_->setPlainText(QString::fromLocal8Bit(f.readAll()));
  // A listing that a failed run never wrote is said to be missing, not shown as an empty one.
  else if (!editable && !path.isEmpty()) edit_->setPlainText(QStringLiteral("Cannot open ") + path);
  lay->addWidget(edit_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  if (editable) {
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    save->setObjectName(QStringLiteral("ctl_save"));
    connect(save, &QPushButton::clicked, this, [this] {
      if (this->save()) accept();
    });
    row->addWidget(save);
  }
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("ctl_2"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(close);
  lay->addLayout(row);
}

QString TextViewer::text() const { return edit_->toPlainText(); }

bool TextViewer::save() {
  QByteArray bytes = edit_->toPlainText().toLocal8Bit();
  // Command files keep their CR LF line ends.
  bytes.replace("\r\n", "\n").replace("\n", "\r\n");
  if (!writeoutput(path_, [&](QIODevice& f) { return f.write(bytes) == bytes.size(); })) {
    showmsg(kMsgCannotWriteCmd);
    return false;
  }
  return true;
}

namespace {

// The body tag of a page without its colour attributes; every other byte as it was.
QByteArray pagecolourless(QByteArray html) {
  static const QRegularExpression body(QStringLiteral("<body\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression colour(
      QStringLiteral("\\s(?:bgcolor|fgcolor|text)\\s*=\\s*(?:\"[^\"]*\"|'[^']*'|[^\\s>]*)"),
      QRegularExpression::CaseInsensitiveOption);
  const QString text = QString::fromLatin1(html);
  const QRegularExpressionMatch m = body.match(text);
  if (!m.hasMatch()) return html;
  QString tag = m.captured(0);
  tag.replace(colour, QString());
  // Latin-1 both ways keeps every other byte as it was (UTF-8 text included).
  html.replace(m.capturedStart(0), m.capturedLength(0), tag.toLatin1());
  return html;
}

// A length of a style ("5.4pt", "0in", "0.2cm") in pixels at 96 per inch; other text as it was.
QString inpixels(const QString& length) {
  static const QRegularExpression unit(QStringLiteral("^([0-9]*\\.?[0-9]+)(in|pt|cm|mm)$"),
                                       QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = unit.match(length);
  if (!m.hasMatch()) return length;
  const QString u = m.captured(2).toLower();
  const double perunit = u == QLatin1String("in") ? 96.0 : u == QLatin1String("pt") ? 96.0 / 72 : u == QLatin1String("cm") ? 96.0 / 2.54 : 96.0 / 25.4;
  return QString::number(qRound(m.captured(1).toDouble() * perunit)) + QStringLiteral("px");
}

// The tables of a page as their markup means them for the rich-text engine, which reads neither
// a cell padding in inches or points (the columns of a results table ran together) nor a table
// style's "border:none" (it drew a grid): the cell paddings in pixels, and border=0 on a table
// whose style turns its borders off.
QString tablesforview(const QString& text) {
  static const QRegularExpression table(QStringLiteral("<table\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression cell(QStringLiteral("<t[dh]\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression noborder(QStringLiteral("style\\s*=\\s*['\"][^'\">]*\\bborder\\s*:\\s*none"),
                                           QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression border(QStringLiteral("\\bborder\\s*=\\s*(?:\"[^\"]*\"|'[^']*'|[^\\s>]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression padding(QStringLiteral("\\bpadding\\s*:\\s*([^;'\">]*)"),
                                          QRegularExpression::CaseInsensitiveOption);
  QString page = text;
  struct Edit {
    qsizetype at, length;
    QString with;
  };
  std::vector<Edit> edits;
  for (auto it = table.globalMatch(page); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    QString tag = m.captured(0);
    if (!noborder.match(tag).hasMatch()) continue;
    tag.replace(border, QStringLiteral("border=0"));
    edits.push_back({m.capturedStart(0), m.capturedLength(0), tag});
  }
  for (auto it = cell.globalMatch(page); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    QString tag = m.captured(0);
    const QRegularExpressionMatch p = padding.match(tag);
    if (!p.hasMatch()) continue;
    QStringList lengths = p.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& l : lengths) l = inpixels(l);
    tag.replace(p.capturedStart(1), p.capturedLength(1), lengths.join(QLatin1Char(' ')));
    edits.push_back({m.capturedStart(0), m.capturedLength(0), tag});
  }
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
  for (const Edit& e : edits) page.replace(e.at, e.length, e.with);
  return page;
}

// The built-in view of HTML listings: a white page with dark text whatever the colours the body
// tag of a page names, and its tables spaced and ruled as written (tablesforview). The programs
// write bgcolor="FFFFFF" without "#", which the rich-text engine does not read (it paints the page
// black); the listing's bytes stay as written.
class ListingBrowser : public QTextBrowser {
 public:
  explicit ListingBrowser(QWidget* parent) : QTextBrowser(parent) {
    QPalette pal = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      pal.setColor(g, QPalette::Base, Qt::white);
      pal.setColor(g, QPalette::Text, Qt::black);
    }
    setPalette(pal);
  }
  QVariant loadResource(int type, const QUrl& name) override {
    QVariant v = QTextBrowser::loadResource(type, name);
    if (type != QTextDocument::HtmlResource) return v;
    if (v.userType() == QMetaType::QByteArray)
      return QVariant(tablesforview(QString::fromLatin1(pagecolourless(v.toByteArray()))).toLatin1());
    return v;
  }
};

std::function<bool()>& browsercheck() {
  static std::function<bool()> f;
  return f;
}

// Whether the desktop has a web browser to open a page with: the one BROWSER names, the handler of
// text/html that the desktop's MIME database names, or the system's x-www-browser. Without one,
// xdg-open would take the page and show nothing.
bool desktopbrowser() {
  if (browsercheck()) return browsercheck()();
  const QString env = qEnvironmentVariable("BROWSER");
  for (const QString& b : env.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (!QStandardPaths::findExecutable(b.section(QLatin1Char(' '), 0, 0)).isEmpty()) return true;
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) return false;
  const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (!mime.isEmpty()) {
    QProcess p;
    p.start(mime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
    if (p.waitForFinished(3000) && !p.readAllStandardOutput().trimmed().isEmpty()) return true;
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(1000);
    }
  }
  return !QStandardPaths::findExecutable(QStringLiteral("x-www-browser")).isEmpty();
}

}  // namespace

void setbrowsercheck(std::function<bool()> check) { browsercheck() = std::move(check); }

void showlisting(QWidget* owner, const std::string& path) {
  if (!path.empty() && ishtmlfile(path) && QFileInfo(qs(path)).isReadable()) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(qs(path)).absoluteFilePath());
    // "view HTML in Word" hands the page to the desktop's handler of the file; "view HTML in
    // default browser" to the desktop's browser when there is one. Otherwise, or when the desktop
    // cannot open it, the page is shown here.
    if ((gui.htmlinword || desktopbrowser()) && QDesktopServices::openUrl(url)) return;
    auto* d = new QDialog(owner);
    d->setObjectName(QStringLiteral("listingviewer"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(QFileInfo(qs(path)).fileName());
    auto* lay = new QVBoxLayout(d);
    auto* b = new ListingBrowser(d);
    b->setObjectName(QStringLiteral("ctl_text"));
    b->setSource(url);
    b->setMinimumSize(600, 400);
    lay->addWidget(b);
    d->resize(760, 560);
    d->show();
    return;
  }
  auto* v = new TextViewer(owner, qs(path), false);
  v->setObjectName(QStringLiteral("listingviewer"));
  v->setAttribute(Qt::WA_DeleteOnClose);
  v->show();
}

int notsaveddialog(QWidget* owner, int dialogid, int* templateflag) {
  const int mode = dialogid == 2534 ? 2 : 1;
  QDialog d(owner);
  d.setObjectName(QStringLiteral("dlg_%1").arg(dialogid));
  d.setWindowTitle(QString::fromLatin1(kMsgCaption));
  auto* lay = new QVBoxLayout(&d);
  lay->addWidget(new QLabel(dialogid == 2534 ? QStringLiteral("ThIs model has not been saved.")
                                             : QStringLiteral("This model has not been saved."),
                            &d));
  auto* row = new QHBoxLayout;
  lay->addLayout(row);
  struct Button {
    int id;
    const char* text;
  };
  std::vector<Button> buttons;
  if (dialogid == 2509)
    buttons = {{136, "Save and run"}, {153, "Save as and Run"}, {108, "Run the model shown"}, {2, "Cancel"}};
  else if (dialogid == 2533)
    buttons = {{136, "Save"}, {153, "Save as"}, {1, "That's OK"}, {2, "Cancel"}};
  else
    buttons = {{1, "That's OK"}, {2, "Cancel"}};
  QPushButton* focus = nullptr;
  for (const Button& b : buttons) {
    auto* p = new QPushButton(QString::fromLatin1(b.text), &d);
    p->setObjectName(QStringLiteral("ctl_%1").arg(b.id));
    p->setAutoDefault(false);
    if (b.id == 136 && (paths.cmdpath.empty() || paths.cmdpath == paths.tempcmdpath)) p->setEnabled(false);
    if (b.id == 108) focus = p;
    const int id = b.id;
    QObject::connect(p, &QPushButton::clicked, &d, [&d, id, mode, owner, templateflag] {
      d.hide();
      notsavedbutton(mode, id, [owner] {
        std::string p;
        return openfiledlg(owner, true, 301, 0, p);
      }, templateflag);
      d.done(id);
    });
    row->addWidget(p);
  }
  if (focus) focus->setFocus();
  applycolours(&d);
  // The close box cancels, as the Cancel button does.
  if (d.exec() == QDialog::Rejected) notsavedbutton(mode, 2, {}, templateflag);
  return docstate.savestate;
}

bool notsavedcheck(QWidget* owner) {
  if (docstate.savestate == 0) return true;
  return notsaveddialog(owner, 2533) != 1;
}

void savecommand(QWidget* owner) {
  savecmdfile();
  settitleof(owner);
}

void saveascommand(QWidget* owner) {
  if (saveascmdfile([owner] {
        std::string p;
        return openfiledlg(owner, true, 301, 0, p);
      }))
    settitleof(owner);
}

void runanalysiscommand(QWidget* owner) {
  if (docstate.savestate != 0) {
    if (notsaveddialog(owner, 2509) == 1) return;
    settitleof(owner);
  }
  failedoutput() = nullptr;
  runanalysis();
  if (owner) owner->activateWindow();
  // The console output of a failed run says why: it comes to the front, over the main window.
  if (QWidget* out = failedoutput()) {
    out->raise();
    out->activateWindow();
  }
}

void viewoutputcommand(QWidget* owner, int param) {
  const std::string listing = listingpath();
  if (param == kListingOfEarlierRun && !listing.empty()) {
    showmsg(earlierlistingmessage(listing));
    return;
  }
  if (listing.empty()) {
    // No listing named: the viewer opens without a file.
    auto* v = new TextViewer(owner, QString(), false);
    v->setObjectName(QStringLiteral("listingviewer"));
    v->setAttribute(Qt::WA_DeleteOnClose);
    v->show();
    return;
  }
  showlisting(owner, listing);
  if (owner) owner->update();
}

void editcmdcommand(QWidget* owner) {
  if (paths.cmdpath.empty()) return;
  TextViewer v(owner, qs(paths.cmdpath), true);
  v.exec();
  docstate.savestate = 0;
  menustate.post(cmdopencmd, 1);
}

int opencmdcommand(QWidget* owner, int param) {
  std::string path;
  if (param == 1) {
    path = paths.cmdpath;
  } else {
    if (!notsavedcheck(owner)) return 0;
    if (openfiledlg(owner, false, 301, 0, path) != 0) return 0;
  }
  if (!opencmdfile(path, [owner](std::string& p) { return openfiledlg(owner, false, 300, 0, p); })) return 0;
  paths.cmdpath = path;
  settitleof(owner);
  return 1;
}

}  // namespace wveq
