#include "frontends/converter_window_qt.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "frontends/window_logic.hpp"

namespace quorvane {

namespace {

constexpr int FRAME_PADDING = 10;
constexpr int ENTRY_CHARS = 50;
constexpr int LOG_LINES = 8;

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The log box asks for a height of LOG_LINES lines of text.
struct log_box : QPlainTextEdit {
  QSize sizeHint() const override {
    const int height = fontMetrics().lineSpacing() * LOG_LINES + 2 * frameWidth() +
                       static_cast<int>(document()->documentMargin() * 2);
    return {QPlainTextEdit::sizeHint().width(), height};
  }
};

// A widget placed in its grid cell with padding around it.
QWidget* padded(QWidget* widget, int left, int top, int right, int bottom, Qt::Alignment align = {}) {
  auto* cell = new QWidget;
  auto* layout = new QHBoxLayout(cell);
  layout->setContentsMargins(left, top, right, bottom);
  layout->addWidget(widget, 0, align);
  return cell;
}

QString filter_list() {
  QStringList filters;
  // "*.*" means every file to Windows, but only names with a dot here: a logger's
  // "wardrive_0" would be hidden.
  // Qt separates a filter's patterns by spaces.
  for (const auto& [name, patterns] : FILE_FILTERS) filters << qt(name) + " (" + (patterns == "*.*" ? "*" : qt(patterns).replace(';', ' ')) + ")";
  return filters.join(";;");
}

// Enter on a focused button presses it, as Space does: Qt does so only in dialogs.
struct press_on_enter : QObject {
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        static_cast<QPushButton*>(watched)->click();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// A close asked for while a conversion runs (the window answers redraws meanwhile) waits
// for the run and its message box, then closes the window.
struct close_after_run : QObject {
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && running) {
      close_asked = true;
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
  // Runs what may convert, holding a close asked for meanwhile until it is done.
  template <class Run>
  void hold_close_during(QWidget* window, Run run) {
    running = true;
    run();
    running = false;
    if (std::exchange(close_asked, false)) window->close();
  }
  bool running = false;
  bool close_asked = false;
};

// Drops clicks and keys, as a window blocked by a message box drops them.
struct input_dropper : QObject {
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Wheel:
      case QEvent::ContextMenu: return true;
      default: return QObject::eventFilter(watched, event);
    }
  }
};

// What the user did while the run held the window is still queued: on X11 a click on the
// window's close button counts as input, which the redraws during the run leave waiting, and
// the message box that follows would block the window and lose it. Taken now, the clicks and
// keys dropped as the box would drop them, so that the close reaches close_after_run.
void take_what_came_during_the_run() {
  input_dropper dropper;
  QCoreApplication::instance()->installEventFilter(&dropper);
  QCoreApplication::processEvents();
  QCoreApplication::instance()->removeEventFilter(&dropper);
}

// Files dropped on the window: on the output field they set the output, anywhere else the
// input (window_logic decides). `take` says whether the drop was taken.
struct drop_target : QObject {
  drop_target(QWidget* window, QWidget* output_field, std::function<bool(const std::vector<std::string>&, drop_place)> take)
      : QObject(window), window(window), output_field(output_field), take_paths(std::move(take)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!local_files(drag->mimeData()).empty()) drag->acceptProposedAction();
      return true;
    }
    if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::vector<std::string> paths = local_files(drop->mimeData());
      const QRect output_area(output_field->mapTo(window, QPoint(0, 0)), output_field->size());
      if (!paths.empty() && take_paths(paths, output_area.contains(drop->position().toPoint()) ? drop_place::output_field : drop_place::elsewhere))
        drop->acceptProposedAction();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
  static std::vector<std::string> local_files(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (mime->hasUrls())
      for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths.push_back(utf8(url.toLocalFile()));
    return paths;
  }
  QWidget* window;
  QWidget* output_field;
  std::function<bool(const std::vector<std::string>&, drop_place)> take_paths;
};

}  // namespace

QWidget* build_converter_window(const vendor_source& source) {
  auto* window = new QWidget;
  window->setObjectName("window");
  window->setWindowTitle(qt(WINDOW_TITLE));
  window->resize(WINDOW_WIDTH, WINDOW_HEIGHT);

  auto* frame = new QFrame;
  frame->setObjectName("frame");
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(FRAME_PADDING, FRAME_PADDING, FRAME_PADDING, FRAME_PADDING);
  grid->setSpacing(0);

  auto* input = new QLineEdit;
  auto* output = new QLineEdit;
  input->setObjectName("input");
  output->setObjectName("output");
  for (QLineEdit* entry : {input, output}) {
    entry->setFixedWidth(entry->fontMetrics().averageCharWidth() * ENTRY_CHARS +
                         2 * entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8);
    entry->setAcceptDrops(false);  // a dropped file is the window's, see drop_target
  }
  auto* browse_input = new QPushButton(qt(BROWSE_TEXT));
  auto* browse_output = new QPushButton(qt(BROWSE_TEXT));
  auto* convert = new QPushButton(qt(CONVERT_TEXT));
  browse_input->setObjectName("browse_input");
  browse_output->setObjectName("browse_output");
  convert->setObjectName("convert");
  auto* input_label = new QLabel(qt(INPUT_LABEL));
  auto* output_label = new QLabel(qt(OUTPUT_LABEL));
  input_label->setObjectName("input_label");
  output_label->setObjectName("output_label");
  // The buddy ties each label to its field for assistive technology. The names are set as well:
  // Qt names a field after a buddy label only when the two are siblings (here each sits in a
  // cell of its own), and then with the colon.
  input_label->setBuddy(input);
  output_label->setBuddy(output);
  input->setAccessibleName(qt(INPUT_NAME));
  output->setAccessibleName(qt(OUTPUT_NAME));
  browse_input->setAccessibleName(qt(BROWSE_INPUT_NAME));
  browse_output->setAccessibleName(qt(BROWSE_OUTPUT_NAME));
  convert->setAccessibleName(qt(CONVERT_NAME));

  grid->addWidget(padded(input_label, 0, 2, 0, 2), 0, 0, Qt::AlignLeft);
  grid->addWidget(padded(input, 5, 2, 5, 2), 0, 1);
  grid->addWidget(padded(browse_input, 0, 2, 0, 2), 0, 2);
  grid->addWidget(padded(output_label, 0, 2, 0, 2), 1, 0, Qt::AlignLeft);
  grid->addWidget(padded(output, 5, 2, 5, 2), 1, 1);
  grid->addWidget(padded(browse_output, 0, 2, 0, 2), 1, 2);
  grid->addWidget(padded(convert, 0, 10, 0, 10, Qt::AlignHCenter), 2, 1);
  grid->setColumnStretch(3, 1);  // the three columns keep their size; the rest stays empty

  auto* log_text = new log_box;
  log_text->setObjectName("log");
  log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  log_text->setAcceptDrops(false);
  log_text->setAccessibleName(qt(LOG_NAME));
  log_text->setTabChangesFocus(true);  // Tab goes on round the controls, never into the log

  auto* root = new QVBoxLayout(window);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  // The window cannot be made smaller than its controls need.
  root->setSizeConstraint(QLayout::SetMinimumSize);
  root->addWidget(frame);
  auto* log_area = new QVBoxLayout;
  log_area->setContentsMargins(10, 0, 10, 10);
  log_area->addWidget(log_text);
  root->addLayout(log_area, 1);

  // The handlers share this state for the window's lifetime.
  auto state = std::make_shared<window_callbacks>();
  state->input_text = [input] { return utf8(input->text()); };
  state->set_input = [input](const std::string& text) { input->setText(qt(text)); };
  state->output_text = [output] { return utf8(output->text()); };
  state->set_output = [output](const std::string& text) { output->setText(qt(text)); };
  state->append_log = [log_text](const std::string& text) {
    log_text->moveCursor(QTextCursor::End);
    log_text->insertPlainText(qt(text));
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
  };
  state->flush_redraws = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
  state->show_box = [window](box_kind kind, std::string_view title, const std::string& text) {
    switch (kind) {
      case box_kind::information: QMessageBox::information(window, qt(title), qt(text)); break;
      case box_kind::warning: QMessageBox::warning(window, qt(title), qt(text)); break;
      case box_kind::error: QMessageBox::critical(window, qt(title), qt(text)); break;
    }
  };
  state->ask_file = [window](const file_request& request) -> std::optional<std::string> {
    QFileDialog dialog(window, qt(request.title), QString(), filter_list());
    if (request.save) {
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setDefaultSuffix(qt(DEFAULT_EXTENSION.substr(1)));
    } else {
      dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return utf8(dialog.selectedFiles().front());
  };
  state->convert = [source](const std::string& in, const std::string& out) {
    run_result result = run_conversion(in, out, source);
    take_what_came_during_the_run();
    return result;
  };
  state->convert_each = [source](const std::vector<std::string>& inputs, const std::function<void(const run_result&)>& done) {
    std::vector<run_result> results = run_conversions(inputs, done, source);
    take_what_came_during_the_run();
    return results;
  };

  QObject::connect(browse_input, &QPushButton::clicked, window, [state] { choose_input(*state); });
  QObject::connect(browse_output, &QPushButton::clicked, window, [state] { choose_output(*state); });
  auto* closing = new close_after_run(window);
  window->installEventFilter(closing);
  QObject::connect(convert, &QPushButton::clicked, window,
                   [state, closing, window] { closing->hold_close_during(window, [&] { do_convert(*state); }); });
  // Enter in either field converts; on a button, it presses that button.
  for (QLineEdit* entry : {input, output}) QObject::connect(entry, &QLineEdit::returnPressed, convert, &QPushButton::click);
  auto* enter_presses = new press_on_enter(window);
  for (QPushButton* button : {browse_input, browse_output, convert}) button->installEventFilter(enter_presses);
  window->setAcceptDrops(true);
  // A drop of several surveys converts them, once the drop has been answered (the file manager
  // waits for that), and a close waits for it as for Convert. A drop while a run goes on is not
  // taken.
  window->installEventFilter(new drop_target(window, output, [state, closing, window](const std::vector<std::string>& paths, drop_place place) {
    if (closing->running) return false;
    QTimer::singleShot(0, window, [state, closing, window, paths, place] {
      if (!closing->running) closing->hold_close_during(window, [&] { take_dropped(*state, paths, place); });
    });
    return true;
  }));
  input->setFocus();  // taken when the window is shown
  return window;
}

namespace {

const char* command_name = "quorvane";

// What Qt said before it gave up: its warnings name the cause (no display, a missing plugin or
// library); its fatal message only says that it gives up, and suggests reinstalling.
std::string start_up_notes;

// The first sentence of one of Qt's messages, on one line.
std::string first_sentence(const QString& text) {
  std::string said = text.trimmed().toStdString();
  said = said.substr(0, std::min(said.find('\n'), said.find(". ")));
  while (!said.empty() && (said.back() == '.' || said.back() == ' ')) said.pop_back();
  return said;
}

// Qt ends the process when it cannot open a window; say why in one line instead of aborting.
void start_up_messages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtFatalMsg) {
    if (const std::string said = first_sentence(text); !said.empty()) start_up_notes += (start_up_notes.empty() ? "" : "; ") + said;
    return;
  }
  const std::string reason = start_up_notes.empty() ? first_sentence(text) : start_up_notes;
  std::fprintf(stderr, "Cannot open a window: %s. Convert from the command line instead: %s <input.csv> [output.csv]\n", reason.c_str(),
               command_name);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

}  // namespace quorvane

/// The window module's entry, found by name when the program opens the window.
extern "C" Q_DECL_EXPORT int quorvane_run_gui(int argc, char** argv) {
  using namespace quorvane;
  if (argc > 0 && argv[0][0]) command_name = argv[0];
  const QtMessageHandler previous = qInstallMessageHandler(start_up_messages);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);
  std::unique_ptr<QWidget> window(build_converter_window());
  window->show();
  app.exec();
  return 0;
}
