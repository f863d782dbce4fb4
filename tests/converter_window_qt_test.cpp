// The Qt window on the offscreen platform: its layout, and its handlers driven by simulated
// clicks and keys, with dialogs and boxes answered from timers.
#include "frontends/converter_window_qt.hpp"

#include <functional>
#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include "frontends/window_logic.hpp"
#include "tests/test_support.hpp"

using namespace quorvane;
using quorvane::testing::read_file;
using quorvane::testing::write_file;

namespace {

// One record, whose first three bytes 00:1a:2b match the single entry in the fixture's cache.
// Tests that need a survey without records cut this text before its first "00:1a".
const std::string SURVEY =
    "WigleWifi-1.6,appRelease=2.70\r\n"
    "MAC,SSID,AuthMode,FirstSeen,Channel,Frequency,RSSI,CurrentLatitude,CurrentLongitude,AltitudeMeters,"
    "AccuracyMeters,RCOIs,MfgrId,Type\r\n"
    "00:1a:2b:3c:4d:5e,Home,[WPA2],2024-06-01 08:00:00,6,2437,-61,47.6,-122.3,54.2,3.9,,,WIFI\r\n";

// Runs `answer` on the next modal dialog or box as soon as it is open. One that the answer
// leaves open is a failure, and is closed so that the test ends.
void answer_next_modal(std::function<void(QWidget*)> answer) {
  // A modal dialog runs an event loop of its own, and the click that opened it does not return
  // until it closes. A timer is served by that inner loop, so it can answer while the test itself
  // is held up. It must therefore be started before the action that opens the dialog.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // Stopped before the answer runs, because an answer that processes events would otherwise be
      // called a second time. The timer is in the middle of its own signal here, so it is deleted
      // later and not at once.
      poll->stop();
      poll->deleteLater();
      answer(modal);
      // The guard turns null when the dialog is destroyed, so a dialog that was answered and is
      // gone by then is left alone. One still open after five seconds is rejected, which lets the
      // held-up click return.
      QTimer::singleShot(5000, [guard = QPointer<QWidget>(modal)] {
        if (!guard || !guard->isVisible()) return;
        ADD_FAILURE() << "the dialog stayed open";
        static_cast<QDialog*>(guard.data())->reject();
      });
    }
  });
  poll->start(10);
}

// The values are copied while the box is open, since the box may be gone when the test looks at
// them.
struct box_seen {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QSize size;  // with the window system's frame
};

// Closes the next message box and tells what it showed.
std::shared_ptr<box_seen> close_next_box() {
  // Shared between the caller and the callback, which runs after this function has returned. The
  // fields are filled once the box has been answered, so they are to be read after the click or
  // the event that opens it.
  auto seen = std::make_shared<box_seen>();
  answer_next_modal([seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    // A failed assertion returns from this callback alone and leaves the dialog open; the timeout
    // in answer_next_modal then closes it.
    ASSERT_NE(box, nullptr);
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    // Taken before accept(), as the size is wanted as shown on screen.
    seen->size = box->frameGeometry().size();
    box->accept();
  });
  return seen;
}

// Gives every test a shown window, a vendor cache with one entry and a work folder that holds one
// survey. The tests reach the controls by object name and act on them as a user would, so those
// names must stay as they are in the window.
class converter_window : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(cache_dir / "oui_cache.csv", "Assignment,Organization Name\n001A2B,Ayecom\n");
    write_file(work / "scan.csv", SURVEY);
    vendor_source source;
    source.url = "https://127.0.0.1:9/oui.csv";  // nothing listens: the cache must serve
    source.cache_dir = cache_dir.path;
    // The window is returned as a bare pointer, and the fixture takes ownership of it here.
    window.reset(build_converter_window(source));
    window->show();
    // Until the window is exposed its layout may not have been applied, and the geometry read by
    // the tests would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  template <class T>
  T* child(const char* name) {
    // Finds the control by type and object name. The expectation names a control that is missing,
    // so a failure can be traced to a renamed object or a changed type.
    T* found = window->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QString log_text() { return child<QPlainTextEdit>("log")->toPlainText(); }
  // Maps the control's corner into the window's coordinates, because a widget's own geometry is
  // relative to its direct parent and could not be compared across nested frames.
  QRect in_window(QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }

  quorvane::testing::temp_dir cache_dir;
  quorvane::testing::temp_dir work;
  // Declared last and so destroyed first, while both folders still exist.
  std::unique_ptr<QWidget> window;
};

}  // namespace

// Positions are checked as relations and paddings wherever the font or style decides the exact
// pixels. Fixed numbers are used for the margins and for the window's size.
TEST_F(converter_window, is_laid_out_as_designed) {
  EXPECT_EQ(window->windowTitle(), "Quorvane");
  EXPECT_EQ(window->size(), QSize(560, 320));
  EXPECT_EQ(child<QLabel>("input_label")->text(), "Input WiGLE CSV:");
  EXPECT_EQ(child<QLabel>("output_label")->text(), "Output CSV:");
  EXPECT_EQ(child<QPushButton>("browse_input")->text(), "Browse...");
  EXPECT_EQ(child<QPushButton>("browse_output")->text(), "Browse...");
  EXPECT_EQ(child<QPushButton>("convert")->text(), "Convert");
  EXPECT_TRUE(child<QLineEdit>("input")->text().isEmpty());
  EXPECT_TRUE(log_text().isEmpty());

  const QRect label = in_window(child<QLabel>("input_label"));
  const QRect input = in_window(child<QLineEdit>("input"));
  const QRect browse = in_window(child<QPushButton>("browse_input"));
  const QRect output = in_window(child<QLineEdit>("output"));
  const QRect convert = in_window(child<QPushButton>("convert"));
  const QRect log = in_window(child<QPlainTextEdit>("log"));
  // Row 0: label, entry, button from left to right, the frame's padding before them.
  EXPECT_EQ(label.left(), 10);
  // QRect::right() is the last pixel inside, left + width - 1, hence the further - 1 in each gap.
  // A label from 10 that is 100 wide ends at 109, and a field at 115 leaves 115 - 109 - 1 = 5.
  EXPECT_EQ(input.left() - label.right() - 1 >= 5, true);
  EXPECT_GT(browse.left(), input.right());
  EXPECT_EQ(output.left(), input.left());
  EXPECT_EQ(output.width(), input.width());
  // Room for 50 average characters, measured with the field's own font.
  EXPECT_GE(input.width(), child<QLineEdit>("input")->fontMetrics().averageCharWidth() * 50);
  // Row 2: Convert centred under the entries, 10 px of padding above it.
  EXPECT_LE(std::abs(convert.center().x() - input.center().x()), 1);
  EXPECT_GE(convert.top() - output.bottom() - 1, 12);
  // The log box: 10 px from the sides and the bottom, with a vertical scroll bar.
  EXPECT_EQ(log.left(), 10);
  // In a window 560 wide the log's last pixel is at 549: 560 - 549 - 1 = 10.
  EXPECT_EQ(window->width() - log.right() - 1, 10);
  EXPECT_EQ(window->height() - log.bottom() - 1, 10);
  EXPECT_EQ(child<QPlainTextEdit>("log")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  // Growing the window grows the log box only, in both directions.
  window->resize(800, 600);
  // The new size reaches the layout through events, so they are processed before the controls are
  // measured again.
  QApplication::processEvents();
  const QRect grown = in_window(child<QPlainTextEdit>("log"));
  // The log takes all of the growth: 800 - 560 = 240 in width and 600 - 320 = 280 in height. The
  // input field keeps both its place and its size.
  EXPECT_EQ(grown.width(), log.width() + 240);
  EXPECT_EQ(grown.height(), log.height() + 280);
  EXPECT_EQ(in_window(child<QLineEdit>("input")), input);
}

// The two browse buttons show the same text, "Browse...", so a user who cannot see them depends on
// separate accessible names to tell them apart.
TEST_F(converter_window, screen_readers_hear_each_control_by_its_name_and_role) {
  const struct {
    const char* control;
    std::string name;
    QAccessible::Role role;
  } controls[] = {
      {"input", "Input WiGLE CSV", QAccessible::EditableText},
      {"browse_input", "Browse for the input file", QAccessible::Button},
      {"output", "Output CSV", QAccessible::EditableText},
      {"browse_output", "Browse for the output file", QAccessible::Button},
      {"convert", "Convert", QAccessible::Button},
      {"log", "Log", QAccessible::EditableText},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.control);
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(child<QWidget>(c.control));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->text(QAccessible::Name).toStdString(), c.name);
    EXPECT_EQ(control->role(), c.role);
  }
  // Each label names its field for readers that follow the relation instead of the name.
  for (auto [label, field] : {std::pair{"input_label", "input"}, std::pair{"output_label", "output"}}) {
    SCOPED_TRACE(label);
    QAccessibleInterface* field_object = QAccessible::queryAccessibleInterface(child<QWidget>(field));
    bool labels_it = false;
    // Qt keeps one accessible interface for each object, so comparing pointers is enough to see
    // that the label's relation leads to its own field.
    for (const auto& [other, relation] : QAccessible::queryAccessibleInterface(child<QLabel>(label))->relations())
      labels_it = labels_it || (other == field_object && relation == QAccessible::Labelled);
    EXPECT_TRUE(labels_it);
  }
}

TEST_F(converter_window, opens_with_the_focus_in_the_input_field) {
  // Focus is given to a widget once its window is active; without this wait focusWidget() could
  // still be null.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  EXPECT_EQ(QApplication::focusWidget(), child<QLineEdit>("input"));
}

TEST_F(converter_window, convert_with_empty_fields_warns) {
  // Armed before the click, because mouseClick() does not return until the box has been closed.
  auto seen = close_next_box();
  QTest::mouseClick(child<QPushButton>("convert"), Qt::LeftButton);
  EXPECT_EQ(seen->title, "No input");
  EXPECT_EQ(seen->text, "Please select an input WiGLE CSV file.");
  EXPECT_EQ(seen->icon, QMessageBox::Warning);

  // Typing an input does not fill in the output, so the second click gets past the first check and
  // stops at the second. The log stays empty in both cases, which shows that no run was started.
  QTest::keyClicks(child<QLineEdit>("input"), "scan.csv");
  seen = close_next_box();
  QTest::mouseClick(child<QPushButton>("convert"), Qt::LeftButton);
  EXPECT_EQ(seen->title, "No output");
  EXPECT_TRUE(log_text().isEmpty());
}

TEST_F(converter_window, converts_through_the_button) {
  const QString input = QString::fromStdString((work / "scan.csv").string());
  const QString output = QString::fromStdString((work / "out.csv").string());
  // The spaces around the path have to be trimmed, or the file would not be found.
  QTest::keyClicks(child<QLineEdit>("input"), "  " + input + " ");
  QTest::keyClicks(child<QLineEdit>("output"), output);

  auto seen = close_next_box();
  QTest::mouseClick(child<QPushButton>("convert"), Qt::LeftButton);
  EXPECT_EQ(seen->title, "Success");
  EXPECT_EQ(seen->text, "Done. Wrote 1 rows to " + output);
  EXPECT_EQ(seen->icon, QMessageBox::Information);
  EXPECT_NE(read_file(work / "out.csv").find("00:1a:2b:3c:4d:5e,Ayecom,Home"), std::string::npos);

  // A failed run, then the window goes on working.
  child<QLineEdit>("input")->setText(input + ".missing");
  seen = close_next_box();
  QTest::mouseClick(child<QPushButton>("convert"), Qt::LeftButton);
  EXPECT_EQ(seen->title, "Conversion failed");
  EXPECT_EQ(seen->text, "Input file not found: " + input + ".missing");
  EXPECT_EQ(seen->icon, QMessageBox::Critical);
  // The log adds to what it holds: the first run's lines stay, and the failed run writes its
  // loading line too before its error.
  EXPECT_EQ(log_text(), "Loading OUI vendor database...\nDone. Wrote 1 rows to " + output +
                            "\nLoading OUI vendor database...\nError: Input file not found: " + input + ".missing\n");
}

TEST_F(converter_window, another_survey_as_the_output_is_refused_as_any_failure) {
  // A second survey stands where the result would go, and its text must be unchanged after the
  // refusal.
  write_file(work / "second.csv", SURVEY);
  const QString output = QString::fromStdString((work / "second.csv").string());
  child<QLineEdit>("input")->setText(QString::fromStdString((work / "scan.csv").string()));
  child<QLineEdit>("output")->setText(output);
  auto seen = close_next_box();
  QTest::mouseClick(child<QPushButton>("convert"), Qt::LeftButton);
  EXPECT_EQ(seen->title, "Conversion failed");
  EXPECT_EQ(seen->text, "Output file is a WiGLE survey and was not replaced: " + output);
  EXPECT_EQ(seen->icon, QMessageBox::Critical);
  // The loading line comes first although the output is refused, as the window logs it at the
  // start of each run.
  EXPECT_EQ(log_text(), "Loading OUI vendor database...\nError: Output file is a WiGLE survey and was not replaced: " + output + "\n");
  EXPECT_EQ(read_file(work / "second.csv"), SURVEY);
}

TEST_F(converter_window, a_file_of_no_csv_text_as_the_output_is_refused_as_any_failure) {
  // The app's KML export beside the survey, picked as the output by a slip.
  const std::string kml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">";
  // Refused for its content, which begins as XML. The output path is passed on as picked, with its
  // .kml extension.
  write_file(work / "WigleWifi_1.kml", kml);
  const QString output = QString::fromStdString((work / "WigleWifi_1.kml").string());
  child<QLineEdit>("input")->setText(QString::fromStdString((work / "scan.csv").string()));
  child<QLineEdit>("output")->setText(output);
  auto seen = close_next_box();
  QTest::mouseClick(child<QPushButton>("convert"), Qt::LeftButton);
  EXPECT_EQ(seen->title, "Conversion failed");
  EXPECT_EQ(seen->text, "Output file is not a CSV file and was not replaced: " + output);
  EXPECT_EQ(seen->icon, QMessageBox::Critical);
  EXPECT_EQ(read_file(work / "WigleWifi_1.kml"), kml);
}

TEST_F(converter_window, browse_buttons_open_the_dialogs) {
  const QString picked = QString::fromStdString((work / "scan.csv").string());
  // Captured by reference in the callbacks, which is sound because each click returns after its
  // dialog has been answered, while these variables still exist.
  QString title;
  QStringList filters;
  answer_next_modal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    filters = dialog->nameFilters();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    // The path goes into the name field, as typed (selectFile() ignores a field with focus).
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(picked);
    // The cast picks QDialog's public accept(), since QFileDialog declares its own as protected.
    // The call is virtual, so the file dialog's version still runs.
    static_cast<QDialog*>(dialog)->accept();  // public in QDialog
  });
  QTest::mouseClick(child<QPushButton>("browse_input"), Qt::LeftButton);
  EXPECT_EQ(title, "Select WiGLE CSV");
  EXPECT_EQ(filters, (QStringList{"CSV files (*.csv *.csv.gz)", "All files (*)"}));
  EXPECT_EQ(child<QLineEdit>("input")->text(), picked);
  // Choosing an input also proposes the output: "scan.csv" becomes "scan_converted.csv" in the
  // same folder.
  EXPECT_EQ(child<QLineEdit>("output")->text(), QString::fromStdString((work / "scan_converted.csv").string()));

  answer_next_modal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    filters = dialog->nameFilters();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->defaultSuffix(), "csv");
    // The dialog must ask before it accepts an existing file as the output.
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    dialog->reject();
  });
  QTest::mouseClick(child<QPushButton>("browse_output"), Qt::LeftButton);
  EXPECT_EQ(title, "Save converted CSV as");
  EXPECT_EQ(filters, (QStringList{"CSV files (*.csv *.csv.gz)", "All files (*)"}));
  // The second dialog was cancelled, so the proposed output stays.
  EXPECT_EQ(child<QLineEdit>("output")->text(), QString::fromStdString((work / "scan_converted.csv").string()));
}

TEST_F(converter_window, dropped_files_set_the_field_they_land_on) {
  const QString scan = QString::fromStdString((work / "scan.csv").string());
  const QString sheet = QString::fromStdString((work / "sheet.csv").string());
  const QString folder = QString::fromStdString(work.path.string());
  // Drops `files` at `where`, in the window's coordinates.
  const auto drop = [&](const QStringList& files, QPoint where) {
    // The events hold just a pointer to this object, so it has to outlive both of them; it lives
    // until the helper returns.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    mime.setUrls(urls);
    // Sent first, as in a real drag, to check that the window offers to take the files at all.
    QDragEnterEvent enter(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(where), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &dropped);
    QCoreApplication::processEvents();  // the drop is taken once it has been answered
  };
  const QPoint elsewhere(20, 200);
  const QPoint on_output = in_window(child<QLineEdit>("output")).center();

  child<QLineEdit>("output")->setText("typed.csv");
  // Away from the output field the file becomes the input, and its default output replaces even a
  // path typed by hand. The next drop lands on the output field and leaves the input alone.
  drop({scan}, elsewhere);
  EXPECT_EQ(child<QLineEdit>("input")->text(), scan);
  EXPECT_EQ(child<QLineEdit>("output")->text(), QString::fromStdString((work / "scan_converted.csv").string()));

  drop({sheet}, on_output);
  EXPECT_EQ(child<QLineEdit>("input")->text(), scan);
  EXPECT_EQ(child<QLineEdit>("output")->text(), sheet);

  drop({folder}, elsewhere);
  EXPECT_EQ(child<QLineEdit>("input")->text(), scan);
  // sheet.csv was never written, so these two are not a set of surveys to convert together: the
  // first is taken and the log says that the other was not.
  drop({sheet, scan}, elsewhere);
  EXPECT_EQ(child<QLineEdit>("input")->text(), sheet);
  EXPECT_EQ(log_text(), "Not taken: " + folder + " is a folder; drop a survey file.\nOnly the first of the 2 dropped files was taken: " +
                            sheet + "\n");
}

TEST_F(converter_window, a_dropped_compressed_survey_converts_as_a_plain_one) {
  write_file(work / "WigleWifi_20260408161721.csv.gz", quorvane::testing::gzip_of(SURVEY));
  const QString log = QString::fromStdString((work / "WigleWifi_20260408161721.csv.gz").string());
  // Just the last extension, ".gz", is replaced, so ".csv" remains inside the new name.
  const QString output = QString::fromStdString((work / "WigleWifi_20260408161721.csv_converted.csv").string());
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(log)});
  QDragEnterEvent enter(QPoint(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent dropped(QPointF(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &dropped);
  // The fields are filled after the drop has been answered, so the checks below have to wait for
  // this call.
  QCoreApplication::processEvents();
  EXPECT_EQ(child<QLineEdit>("input")->text(), log);
  EXPECT_EQ(child<QLineEdit>("output")->text(), output);
  auto seen = close_next_box();
  QTest::mouseClick(child<QPushButton>("convert"), Qt::LeftButton);
  EXPECT_EQ(seen->title, "Success");
  EXPECT_EQ(seen->text, "Done. Wrote 1 rows to " + output);
  EXPECT_NE(read_file(work / "WigleWifi_20260408161721.csv_converted.csv").find("00:1a:2b:3c:4d:5e,Ayecom,Home"), std::string::npos);
}

TEST_F(converter_window, several_dropped_surveys_are_each_converted_with_one_box) {
  write_file(work / "WigleWifi_1.csv.gz", quorvane::testing::gzip_of(SURVEY));
  // Cut before the first record: still a survey by its header, so it counts as one of the three,
  // but its conversion fails for want of rows.
  write_file(work / "empty.csv", SURVEY.substr(0, SURVEY.find("00:1a")));
  const QStringList files = {QString::fromStdString((work / "scan.csv").string()), QString::fromStdString((work / "WigleWifi_1.csv.gz").string()),
                             QString::fromStdString((work / "empty.csv").string())};
  const QString first = QString::fromStdString((work / "scan_converted.csv").string());
  const QString second = QString::fromStdString((work / "WigleWifi_1.csv_converted.csv").string());
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& file : files) urls << QUrl::fromLocalFile(file);
  mime.setUrls(urls);
  QDragEnterEvent enter(QPoint(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &enter);
  // Prepared before the drop, because the run and its closing box both take place inside
  // processEvents() below.
  auto seen = close_next_box();
  QDropEvent dropped(QPointF(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &dropped);
  EXPECT_TRUE(dropped.isAccepted());
  EXPECT_TRUE(log_text().isEmpty());  // converted once the drop has been answered
  QCoreApplication::processEvents();
  EXPECT_EQ(seen->title, "Conversion failed");
  EXPECT_EQ(seen->icon, QMessageBox::Critical);
  // One failure among three makes the title and the icon those of a failed run. The text still
  // counts the successes and names the one survey that failed.
  EXPECT_EQ(seen->text, "Converted 2 of 3 surveys.\n" + files[2] + ": No data rows found in input file.");
  // One loading line for three surveys: the list is loaded once and shared.
  EXPECT_EQ(log_text(), "Loading OUI vendor database...\nDone. Wrote 1 rows to " + first + "\nDone. Wrote 1 rows to " + second +
                            "\nError: No data rows found in input file.\n");
  EXPECT_NE(read_file(work / "WigleWifi_1.csv_converted.csv").find("00:1a:2b:3c:4d:5e,Ayecom,Home"), std::string::npos);
  // A run of several surveys goes past the fields and leaves them as they were.
  EXPECT_TRUE(child<QLineEdit>("input")->text().isEmpty());
}

TEST_F(converter_window, the_box_after_sixty_dropped_surveys_fits_a_small_screen) {
  // As a day's logs from an import folder, a dozen of them cut off before their first record.
  QList<QUrl> urls;
  QStringList failed;
  for (int i = 1; i <= 60; ++i) {
    // Adding 10 gives two digits for every i, from 11 to 70, so all the names have the same
    // length. The numbers serve to keep the files apart and are not real days.
    const std::string name = "WigleWifi_202601" + std::to_string(10 + i) + "083000.csv";
    // Every fifth file has no records: 60 / 5 = 12 failures and 48 conversions.
    const bool empty = i % 5 == 0;
    write_file(work / name, empty ? SURVEY.substr(0, SURVEY.find("00:1a")) : SURVEY);
    const QString path = QString::fromStdString((work / name).string());
    urls << QUrl::fromLocalFile(path);
    if (empty) failed << path;
  }
  QMimeData mime;
  mime.setUrls(urls);
  QDragEnterEvent enter(QPoint(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &enter);
  auto seen = close_next_box();
  QDropEvent dropped(QPointF(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &dropped);
  QCoreApplication::processEvents();
  QString expected = "Converted 48 of 60 surveys.";
  // The box lists the first ten failures and sums up the others, 12 - 10 = 2, so its height does
  // not grow with the number of files.
  for (int i = 0; i < 10; ++i) expected += "\n" + failed[i] + ": No data rows found in input file.";
  EXPECT_EQ(seen->text.toStdString(), (expected + "\nand 2 more").toStdString());
  // Guards the limits below: an empty size would also be within them.
  EXPECT_GT(seen->size.height(), 0);
  EXPECT_LE(seen->size.height(), 800);
  EXPECT_LE(seen->size.width(), 1280);
  EXPECT_EQ(log_text().count('\n'), 61);  // the loading line, then every survey's own
  EXPECT_EQ(log_text().count("Error: No data rows found in input file."), 12);
}

TEST_F(converter_window, the_keyboard_goes_round_the_controls_and_enter_converts) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // Tab goes round every control, the log included, and leaves the log's text alone.
  const char* order[] = {"input", "browse_input", "output", "browse_output", "convert", "log", "input"};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(order[i])) << order[i];
  }
  // From the input field one step back leads to the log, the last control of the ring.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), child<QWidget>("log"));
  // Tab moved the focus on and was not typed into the log.
  EXPECT_TRUE(log_text().isEmpty());

  // Enter in either field converts.
  const QString output = QString::fromStdString((work / "out.csv").string());
  child<QLineEdit>("input")->setText(QString::fromStdString((work / "scan.csv").string()));
  child<QLineEdit>("output")->setText(output);
  // The second pass writes over the result of the first, which is allowed because a converted file
  // at the output may be replaced.
  for (const char* field : {"input", "output"}) {
    SCOPED_TRACE(field);
    auto seen = close_next_box();
    QTest::keyClick(child<QWidget>(field), Qt::Key_Return);
    EXPECT_EQ(seen->title, "Success");
    EXPECT_EQ(seen->text, "Done. Wrote 1 rows to " + output);
  }
  // Enter on a button presses that button.
  QString title;
  answer_next_modal([&title](QWidget* dialog) {
    title = dialog->windowTitle();
    static_cast<QDialog*>(dialog)->reject();
  });
  // Key_Enter is the key of the number pad and Key_Return the main one; the buttons have to react
  // to both. Had Enter started a conversion here, the title would be that of its box.
  QTest::keyClick(child<QWidget>("browse_output"), Qt::Key_Enter);
  EXPECT_EQ(title, "Save converted CSV as");
  auto seen = close_next_box();
  QTest::keyClick(child<QWidget>("convert"), Qt::Key_Return);
  EXPECT_EQ(seen->title, "Success");
}

TEST_F(converter_window, cannot_be_made_smaller_than_its_controls_need) {
  // Asks for far less than the controls need; the window has to stop at its minimum and not
  // squeeze or cut them.
  window->resize(100, 60);
  QApplication::processEvents();
  EXPECT_GE(window->width(), window->minimumSizeHint().width());
  EXPECT_GE(window->height(), window->minimumSizeHint().height());
  // Every control stays whole and in the window, the log below the rows.
  for (const char* name : {"input_label", "input", "browse_input", "output", "browse_output", "convert", "log"}) {
    SCOPED_TRACE(name);
    const QRect area = in_window(child<QWidget>(name));
    // Both checks are needed: a control could lie within the window and still be narrower or lower
    // than its own minimum.
    EXPECT_TRUE(window->rect().contains(area));
    EXPECT_GE(area.width(), child<QWidget>(name)->minimumSizeHint().width());
    EXPECT_GE(area.height(), child<QWidget>(name)->minimumSizeHint().height());
  }
  EXPECT_GT(in_window(child<QWidget>("log")).top(), in_window(child<QWidget>("convert")).bottom());
  // It still opens at its own size.
  EXPECT_LE(window->minimumSizeHint().width(), 560);
  // The minimum must fit in the opening size of 560 x 320, or the window would open larger than
  // designed.
  EXPECT_LE(window->minimumSizeHint().height(), 320);
}

TEST_F(converter_window, a_close_during_a_run_waits_for_the_run_and_its_box) {
  child<QLineEdit>("input")->setText(QString::fromStdString((work / "scan.csv").string()));
  child<QLineEdit>("output")->setText(QString::fromStdString((work / "out.csv").string()));
  // Starts as false, so the test also fails if the callback never runs.
  bool open_while_box_shown = false;
  answer_next_modal([&](QWidget* box) {
    // The conversion's box is open at this point, so the run is not over. The request to close
    // must be remembered, not carried out at once, or the window would vanish under its own box.
    window->close();
    open_while_box_shown = window->isVisible();
    static_cast<QMessageBox*>(box)->accept();
  });
  QTest::mouseClick(child<QPushButton>("convert"), Qt::LeftButton);
  EXPECT_TRUE(open_while_box_shown);
  // No second close() is needed: the window closes by itself once the box has been answered.
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(std::filesystem::exists(work / "out.csv"));
}

TEST_F(converter_window, a_close_or_a_drop_during_the_run_of_dropped_surveys_waits_for_it) {
  write_file(work / "second.csv", SURVEY);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((work / "scan.csv").string())),
                QUrl::fromLocalFile(QString::fromStdString((work / "second.csv").string()))});
  // Both start at the value that fails the checks, so a callback that never ran cannot pass for a
  // good result.
  bool open_while_box_shown = false, second_drop_taken = true;
  const auto enter = [&] {
    QDragEnterEvent entered(QPoint(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &entered);
  };
  answer_next_modal([&](QWidget* box) {
    enter();
    // A second drop of the same files while the first run still shows its box. It must be turned
    // down, since a run started here would be nested in the unfinished one.
    QDropEvent again(QPointF(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &again);
    second_drop_taken = again.isAccepted();
    window->close();
    open_while_box_shown = window->isVisible();
    static_cast<QMessageBox*>(box)->accept();
  });
  enter();
  QDropEvent dropped(QPointF(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &dropped);
  QCoreApplication::processEvents();
  EXPECT_TRUE(open_while_box_shown);
  EXPECT_FALSE(second_drop_taken);
  EXPECT_FALSE(window->isVisible());
  // A single loading line confirms that the refused drop did not start a run later either.
  EXPECT_EQ(log_text().count("Loading OUI vendor database..."), 1);
  EXPECT_TRUE(std::filesystem::exists(work / "second_converted.csv"));
}

int main(int argc, char** argv) {
  // Set before QApplication is built, because its constructor chooses and loads the platform
  // plugin. With "offscreen" the tests need no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Must exist before any widget is created and stay alive until the last test has ended, so it is
  // built here and not in a fixture.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
