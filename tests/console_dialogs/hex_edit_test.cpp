// The MAC address field: what typing does to it, key by key.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "console/hex_edit.h"

namespace {

// Sends key events to a CHexEdit and checks the text and caret that result. Keys_data() describes
// the cases as lists of Key values built by Typed(), Control() and Plain(), and Keys() replays one
// list per row through Press(). The other tests use the field, the clipboard or a dialog directly.
// init() and cleanup() run around each row as well as each plain test, so no text, undo history or
// length limit carries over.
struct Key {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  QString text;  // what the platform reports as typed; empty for editing keys
};

// Both cases of a letter share one Qt::Key; the case lives in the text and the Shift modifier. 'c'
// becomes Key_C with the text "c", and 'F' becomes Key_F with Shift and "F". Digits and
// punctuation need no table because Qt's codes for them equal their Latin-1 codes.
Key Typed(char character) {
  const QString text{QLatin1Char(character)};
  const Qt::Key key = character >= 'a' && character <= 'z'
                          ? static_cast<Qt::Key>(Qt::Key_A + (character - 'a'))
                          : static_cast<Qt::Key>(QChar::fromLatin1(character).toUpper().unicode());
  return {key, character >= 'A' && character <= 'Z' ? Qt::ShiftModifier : Qt::NoModifier, text};
}

// Takes a lower-case letter only, as both offsets count from 'a': 'z' gives Key_Z with the text
// character 26.
Key Control(char letter) {
  // A keyboard reports Ctrl+letter as the control character 1 to 26.
  return {static_cast<Qt::Key>(Qt::Key_A + (letter - 'a')), Qt::ControlModifier,
          QString(QChar(letter - 'a' + 1))};
}

Key Plain(Qt::Key key, const QString& text = QString()) { return {key, Qt::NoModifier, text}; }

}  // namespace

// Lets a key list travel through the QVariant columns of the test table. It specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Key>)

class HexEditTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    field_ = new CHexEdit;
    // Twelve hex digits are six bytes, a MAC address without separators.
    field_->setMaxLength(12);
    field_->show();
    QVERIFY(QTest::qWaitForWindowExposed(field_));
  }
  // The field has no parent, so nothing else would delete it.
  void cleanup() { delete field_; }

  void Keys_data();
  void Keys();
  void EveryMaskCharacterIsAcceptedAsTyped();
  void EveryOtherPrintableCharacterIsDropped();
  void TextSetByTheProgramIsNotFiltered();
  void PastedTextIsNotFiltered();
  void DigitsBeyondTheLengthLimitAreRefused();
  void EscapeStillReachesTheDialog();
  void RunTimeClassIsCHexEdit();

 private:
  // Passes the text explicitly instead of letting it follow from the key, so a row can pair Delete
  // with a character or with none.
  void Press(const Key& key) {
    QTest::sendKeyEvent(QTest::Click, field_, key.key, key.text, key.modifiers);
  }
  CHexEdit* field_ = nullptr;
};

void HexEditTest::Keys_data() {
  // The order and types of these columns must match the values streamed into the rows below, and
  // the names must match the QFETCH lines in Keys().
  QTest::addColumn<QString>("before");
  QTest::addColumn<int>("cursor");
  QTest::addColumn<QList<Key>>("keys");
  QTest::addColumn<QString>("after");
  QTest::addColumn<int>("cursorAfter");

  QTest::newRow("digit") << "" << 0 << QList<Key>{Typed('7')} << "7" << 1;
  QTest::newRow("lower-case letter stays lower-case")
      << "12" << 2 << QList<Key>{Typed('c')} << "12c" << 3;
  QTest::newRow("upper-case letter") << "12" << 2 << QList<Key>{Typed('F')} << "12F" << 3;
  QTest::newRow("g") << "12" << 2 << QList<Key>{Typed('g')} << "12" << 2;
  QTest::newRow("G") << "12" << 2 << QList<Key>{Typed('G')} << "12" << 2;
  QTest::newRow("colon") << "12" << 2 << QList<Key>{Typed(':')} << "12" << 2;
  QTest::newRow("minus") << "12" << 2 << QList<Key>{Typed('-')} << "12" << 2;
  QTest::newRow("space") << "12" << 2 << QList<Key>{Plain(Qt::Key_Space, " ")} << "12" << 2;
  QTest::newRow("non-latin letter")
      << "12" << 2 << QList<Key>{Plain(Qt::Key_unknown, QStringLiteral("\u00e4"))} << "12" << 2;
  // Backspace comes with a character here and has to leave text and caret alone, while Delete
  // further down has to work with and without one.
  QTest::newRow("backspace does not delete")
      << "12AB" << 4 << QList<Key>{Plain(Qt::Key_Backspace, "\b")} << "12AB" << 4;
  // The two digits are typed, not set, so there is something to undo.
  QTest::newRow("ctrl+z does not undo")
      << "" << 0 << QList<Key>{Typed('1'), Typed('2'), Control('z')} << "12" << 2;
  // Shift+Home selects all four characters and leaves the caret at 0, so a working cut would empty
  // the field.
  QTest::newRow("ctrl+x does not cut")
      << "12AB" << 4 << QList<Key>{{Qt::Key_Home, Qt::ShiftModifier, QString()}, Control('x')}
      << "12AB" << 0;
  QTest::newRow("ctrl+v does not paste") << "12" << 2 << QList<Key>{Control('v')} << "12" << 2;
  QTest::newRow("delete removes") << "12AB" << 0 << QList<Key>{Plain(Qt::Key_Delete)} << "2AB" << 0;
  QTest::newRow("delete reported with a character removes")
      << "12AB" << 1 << QList<Key>{Plain(Qt::Key_Delete, QStringLiteral("\x7f"))} << "1AB" << 1;
  // The caret goes from 4 to 3, and the typed letter lands between A and B, which puts the caret
  // back at 4.
  QTest::newRow("left moves the caret")
      << "12AB" << 4 << QList<Key>{Plain(Qt::Key_Left), Typed('c')} << "12AcB" << 4;
  QTest::newRow("right moves the caret")
      << "12AB" << 0 << QList<Key>{Plain(Qt::Key_Right), Typed('0')} << "102AB" << 2;
  QTest::newRow("home moves the caret")
      << "12AB" << 4 << QList<Key>{Plain(Qt::Key_Home), Typed('e')} << "e12AB" << 1;
  QTest::newRow("end moves the caret")
      << "12AB" << 0 << QList<Key>{Plain(Qt::Key_End), Typed('d')} << "12ABd" << 5;
}

void HexEditTest::Keys() {
  QFETCH(QString, before);
  QFETCH(int, cursor);
  QFETCH(QList<Key>, keys);
  QFETCH(QString, after);
  QFETCH(int, cursorAfter);
  // Valid hex digits on purpose: if Ctrl+V did paste, "12" would turn into "1299".
  QApplication::clipboard()->setText(QStringLiteral("99"));
  field_->setText(before);
  // setText() moves the caret to the end, so the position is set after it.
  field_->setCursorPosition(cursor);
  for (const Key& key : keys) Press(key);
  QCOMPARE(field_->text(), after);
  QCOMPARE(field_->cursorPosition(), cursorAfter);
}

void HexEditTest::EveryMaskCharacterIsAcceptedAsTyped() {
  QCOMPARE(QByteArray(CHexEdit::Mask), QByteArray("0123456789AaBbCcDdEeFf"));
  // With the limit of 12 from init(), the typing would stop after "0123456789Aa".
  field_->setMaxLength(32767);
  QTest::keyClicks(field_, QStringLiteral("0123456789AaBbCcDdEeFf"));
  QCOMPARE(field_->text(), QStringLiteral("0123456789AaBbCcDdEeFf"));
}

void HexEditTest::EveryOtherPrintableCharacterIsDropped() {
  field_->setMaxLength(32767);
  QString others;
  for (char c = ' '; c <= '~'; ++c) {
    if (!QByteArray(CHexEdit::Mask).contains(c)) others += QLatin1Char(c);
  }
  // Space to tilde is 95 characters, and the mask takes 22 of them, so 73 must have been
  // collected.
  QCOMPARE(others.size(), 95 - 22);
  QTest::keyClicks(field_, others);
  QCOMPARE(field_->text(), QString());
}

void HexEditTest::TextSetByTheProgramIsNotFiltered() {
  // Eight characters, under the limit of 12, so the length limit plays no part in the result.
  field_->setText(QStringLiteral("zz:11-GG"));
  QCOMPARE(field_->text(), QStringLiteral("zz:11-GG"));
}

void HexEditTest::PastedTextIsNotFiltered() {
  // The context menu's Paste goes straight to the edit, past the key filter.
  QApplication::clipboard()->setText(QStringLiteral("GG-11"));
  // Reading the text back shows whether the clipboard works at all; without one the test is
  // skipped, not failed.
  if (QApplication::clipboard()->text() != QStringLiteral("GG-11")) {
    QSKIP("this platform has no clipboard");
  }
  field_->setText(QStringLiteral("12"));
  field_->setCursorPosition(2);
  field_->paste();
  QCOMPARE(field_->text(), QStringLiteral("12GG-11"));
}

void HexEditTest::DigitsBeyondTheLengthLimitAreRefused() {
  // Thirteen valid digits against a limit of 12: the final "c" is refused for its position alone.
  QTest::keyClicks(field_, QStringLiteral("0123456789abc"));
  QCOMPARE(field_->text(), QStringLiteral("0123456789ab"));
}

void HexEditTest::EscapeStillReachesTheDialog() {
  QDialog dialog;
  auto* field = new CHexEdit(&dialog);
  (new QVBoxLayout(&dialog))->addWidget(field);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QSignalSpy rejected(&dialog, &QDialog::rejected);
  // The key goes to the field, not to the dialog, so a rejection proves that the field passes
  // Escape on to its parent.
  QTest::sendKeyEvent(QTest::Click, field, Qt::Key_Escape, QStringLiteral("\x1b"), Qt::NoModifier);
  QCOMPARE(rejected.count(), 1);
  QVERIFY(!dialog.isVisible());
}

void HexEditTest::RunTimeClassIsCHexEdit() {
  // className() names the nearest class that has Q_OBJECT, so a CHexEdit without the macro would
  // report its base here.
  QCOMPARE(QByteArray(field_->metaObject()->className()), QByteArray("CHexEdit"));
  QVERIFY(qobject_cast<QLineEdit*>(field_) != nullptr);
}

QTEST_MAIN(HexEditTest)
#include "hex_edit_test.moc"
