// What the user sees of a run: the HTML listing readable in the built-in viewer (or handed to the
// desktop's browser when there is one), and a question the console program asks answered in the
// run window.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "../e2e/examples.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "fixture.h"
#include "wveq/app/appsetup.h"
#include "wveq/app/runwindow.h"
#include "wveq/app/settings.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/model/document.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

using namespace wveq;

namespace {

QWidget* toplevel(const char* name) {
  for (QWidget* t : QApplication::topLevelWidgets())
    if (t->objectName() == QLatin1String(name) && t->isVisible()) return t;
  return nullptr;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Seen : public testing::Test {
 protected:
  void SetUp() override {
    setsettingsfile(QStringLiteral("wveq.ini"));
    setupfrontend(QStringLiteral(VEQ_BIN_DIR "/wveq"));
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
  }
  void TearDown() override {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == QLatin1String("listingviewer") || t->objectName() == QLatin1String("runoutput")) delete t;
    setbrowsercheck(nullptr);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    setmsgsink(nullptr);
    resetall();
    QFile::remove(QStringLiteral("wveq.ini"));
    setsettingsfile(QString());
  }
  std::vector<std::string> msgs;
};

// A listing as the programs begin it (their own prologue), with a table under it.
std::string writelisting(const char* name) {
  FILE* fp = std::fopen(name, "wb");
  veq::writehtmlprologue(fp);
  std::fputs("<pre>\nFinal estimation of fixed effects:\n"
             "----------------------------------------------------------------------------\n"
             "  Fixed Effect         Coefficient   Standard error   t-ratio   d.f.  p-value\n"
             "  INTRCPT2, G00         10.149924       0.181619        55.88     158  &lt;0.001\n"
             "</pre>\n<hr>\n</body>\n</html>\n",
             fp);
  std::fclose(fp);
  return QDir::current().absoluteFilePath(QString::fromLatin1(name)).toStdString();
}

// The share of the page's pixels that are light, and the number of dark ones (the text).
std::pair<double, int> lightness(QWidget* page) {
  const QImage im = page->grab().toImage();
  int light = 0, dark = 0;
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x) {
      const int g = qGray(im.pixel(x, y));
      if (g > 200) ++light;
      if (g < 90) ++dark;
    }
  return {static_cast<double>(light) / (im.width() * im.height()), dark};
}

// "view HTML in default browser" (htmlinword 0) or "in Word" (1), with or without a browser on the
// desktop: the built-in viewer shows the page white with dark text, whatever its body tag says;
// the desktop's browser (a stand-in that records the page) gets it when there is one.
TEST_F(Seen, AnHtmlListingIsShownReadable) {
  const std::string listing = writelisting("seen.html");
  const std::string bytes = slurp(listing);
  ASSERT_NE(bytes.find("<body bgcolor=\"FFFFFF\" fgcolor=\"000000\">"), std::string::npos);
  struct Case {
    int htmlinword;
    bool browser;    // the desktop has a browser
    bool handler;    // and it takes the page
    bool builtin;    // the built-in viewer shows it
  };
  const Case cases[] = {
      {0, false, false, true},
      {0, true, true, false},
      {0, true, false, true},  // the desktop could not open it
      {1, false, false, true},
      {1, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "htmlinword " << c.htmlinword << " browser " << c.browser << " handler " << c.handler);
    gui.htmlinword = c.htmlinword;
    setbrowsercheck([&c] { return c.browser; });
    // The desktop's browser: a page view of its own that the desktop hands file pages to.
    QTextBrowser desktop;
    if (c.handler) QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "setSource");
    else QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    showlisting(nullptr, listing);
    QWidget* v = toplevel("listingviewer");
    EXPECT_EQ(v != nullptr, c.builtin);
    EXPECT_EQ(desktop.source() == QUrl::fromLocalFile(QString::fromStdString(listing)), !c.builtin);
    if (v) {
      auto* b = v->findChild<QTextBrowser*>(QStringLiteral("ctl_text"));
      ASSERT_NE(b, nullptr);
      QApplication::processEvents();
      EXPECT_TRUE(b->toPlainText().contains(QStringLiteral("Final estimation of fixed effects")));
      const auto [light, dark] = lightness(b->viewport());
      EXPECT_GT(light, 0.9);
      EXPECT_GT(dark, 200);
      if (c.htmlinword == 0) wveqtest::screenshot(v, QStringLiteral("listing_html"));
      delete v;
    }
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  // The listing's bytes are as the program wrote them.
  EXPECT_EQ(slurp(listing), bytes);
}

// A results table as the programs write it (cell paddings in inches and points, a table style
// that turns the grid off): in the built-in viewer the columns stand apart and no grid is drawn,
// and the listing's bytes stay as written.
TEST_F(Seen, TheColumnsOfAListingsTableStandApart) {
  const char* name = "tables.html";
  FILE* fp = std::fopen(name, "wb");
  veq::writehtmlprologue(fp);
  std::fputs(veq::kTableStart, fp);
  const char* cells[][4] = {{"Coefficient", "Standard<br> error", "d.f.", "&chi;<sup>2</sup>"},
                            {"0.431818", "0.196970", "12", "93.17533"},
                            {"-0.019075", "-0.097", "128", "1.00000"}};
  for (int r = 0; r < 3; ++r) {
    if (r > 0) std::fputs("<tr>", fp);
    for (const char* c : cells[r]) std::fprintf(fp, "<td align=right %s>%s</td>\n", r == 0 ? veq::kHead : veq::kRow, c);
    std::fputs("</tr>\n", fp);
  }
  std::fputs("</table>\n</body>\n</html>\n", fp);
  std::fclose(fp);
  const std::string listing = QDir::current().absoluteFilePath(QString::fromLatin1(name)).toStdString();
  const std::string bytes = slurp(listing);
  gui.htmlinword = 0;
  setbrowsercheck([] { return false; });
  showlisting(nullptr, listing);
  QWidget* v = toplevel("listingviewer");
  ASSERT_NE(v, nullptr);
  auto* b = v->findChild<QTextBrowser*>(QStringLiteral("ctl_text"));
  ASSERT_NE(b, nullptr);
  QApplication::processEvents();
  QTextDocument* doc = b->document();
  // Where the text of a cell begins and ends across the page.
  auto span = [doc](const QString& text) -> std::pair<double, double> {
    for (QTextBlock k = doc->begin(); k.isValid(); k = k.next())
      if (k.text() == text && k.layout() && k.layout()->lineCount() > 0) {
        const QRectF r = k.layout()->lineAt(0).naturalTextRect().translated(doc->documentLayout()->blockBoundingRect(k).topLeft());
        return {r.left(), r.right()};
      }
    ADD_FAILURE() << "no cell " << text.toStdString();
    return {0, 0};
  };
  const std::pair<const char*, const char*> neighbours[] = {
      {"0.431818", "0.196970"}, {"0.196970", "12"}, {"12", "93.17533"}, {"-0.019075", "-0.097"}, {"-0.097", "128"}};
  for (const auto& [left, right] : neighbours) {
    SCOPED_TRACE(std::string(left) + " " + right);
    EXPECT_GE(span(QString::fromLatin1(right)).first - span(QString::fromLatin1(left)).second, 10.0);
  }
  int tables = 0;
  for (QTextFrame* f : doc->rootFrame()->childFrames())
    if (auto* t = qobject_cast<QTextTable*>(f)) {
      ++tables;
      EXPECT_EQ(t->format().border(), 0);
    }
  EXPECT_EQ(tables, 1);
  wveqtest::screenshot(v, QStringLiteral("listing_table"));
  delete v;
  EXPECT_EQ(slurp(listing), bytes);
  std::remove(name);
}

// The iteration limit's question ("Prompt": NUMIT without a letter) answered in the run window by
// the answer line or the buttons: yes goes on to convergence, no stops with the warning.
TEST_F(Seen, TheRunWindowAnswersTheProgramsQuestion) {
  const wveqtest::Example& e = wveqtest::examples()[0];
  wveqtest::buildexample(e);
  std::string cmd = slurp(e.cmdfile);
  const size_t at = cmd.find("NUMIT:1000,N");
  ASSERT_NE(at, std::string::npos);
  cmd.replace(at, 12, "NUMIT:2");
  cmd.replace(cmd.find("OUTPUT:demo.lis"), 15, "OUTPUT:asked.lis");
  std::ofstream(std::string("asked.veq"), std::ios::binary) << cmd;
  struct Way {
    const char* name;
    const char* control;  // the button, or the answer line typed into
    const char* typed;
    bool converged;
  };
  const Way ways[] = {
      {"typed", "ctl_answer", "y", true},
      {"Yes", "ctl_yes", nullptr, true},
      {"No", "ctl_no", nullptr, false},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::remove("asked.lis");
    RunWindow rw(nullptr, QString::fromStdString(paths.exepath[1]),
                 {QStringLiteral("-nowait"), QStringLiteral("demo.mdm"), QStringLiteral("asked.veq")});
    rw.show();
    bool asked = false;
    int tries = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &rw, [&] {
      if (++tries > 3000) {
        poll.stop();
        rw.cancel();
        return;
      }
      if (!rw.output().contains(QStringLiteral("Do you want to continue until convergence?"))) return;
      poll.stop();
      asked = true;
      if (way.typed) {
        auto* line = rw.findChild<QLineEdit*>(QString::fromLatin1(way.control));
        QTest::keyClicks(line, QString::fromLatin1(way.typed));
        QTest::keyClick(line, Qt::Key_Return);
      } else {
        rw.findChild<QPushButton*>(QString::fromLatin1(way.control))->click();
      }
    });
    poll.start();
    const RunOutcome o = rw.run();
    EXPECT_TRUE(asked);
    EXPECT_EQ(o.exitcode, 0) << rw.output().toStdString();
    const std::string out = slurp("asked.lis");
    EXPECT_NE(out.find("Final estimation of fixed effects"), std::string::npos);
    EXPECT_EQ(out.find("stopped prior to convergence") == std::string::npos, way.converged) << way.name;
    // The answer is shown after the question, as the console showed it.
    EXPECT_TRUE(rw.output().contains(QStringLiteral("convergence? %1\n").arg(way.converged ? QLatin1Char('y') : QLatin1Char('n'))))
        << rw.output().right(300).toStdString();
  }
}

}  // namespace
