/*
 * Holds the help text as one flat list of lines and cuts topics out of it by line number.
 * HelpTopic looks up a topic's first and last line in TopicLines and copies that range from
 * HelpLines, while HelpContents gives the titles in the same order. The three are tied together by
 * position alone, so a line added to the text changes the range of its own topic and of the topics
 * after it.
 */
#include "app/help/help_text.h"

#include <utility>

namespace {

// First and last line of each topic.
constexpr std::pair<int, int> TopicLines[HelpTopicCount] = {{0, 14}, {15, 23}, {24, 30}, {31, 39}, {40, 46}};

} // namespace

// The list is built on the first call and kept until the program ends, so a caller may hold on to
// the reference.
const QStringList& HelpLines() {
  static const QStringList lines = {
      // 0-14: Media Player
      QStringLiteral("          Quillon Media Player"),
      QString(),
      QStringLiteral("Welcome. Quillon plays video, music and pictures from your disks,"),
      QStringLiteral("and internet radio and other streams."),
      QStringLiteral("\"Open\" chooses a file; it starts playing at once."),
      QStringLiteral("\"Stop\" pauses playback; \"Play\" resumes it at normal speed."),
      QStringLiteral("\"Step Next\" shows the next frame; \"Slower\" and \"Faster\" change the speed."),
      QStringLiteral("Drag the bar on the Open tab to move in the medium; the upright bar sets the volume."),
      QStringLiteral("\"Internet\" shows the address field: type an address such as"),
      QStringLiteral("http://radio.example/stream and press Enter to play it;"),
      QStringLiteral("station titles are asked for with every http address."),
      QStringLiteral("\"Save\" keeps the medium playing in your Favorites list."),
      QStringLiteral("Every medium you open is recorded in the History list."),
      QStringLiteral("Choose several files at once in the Open dialog: they play one after another."),
      QString(),
      // 15-23: Favorites
      QStringLiteral("Favorites"),
      QString(),
      QStringLiteral("The Favorites list keeps the media you want to play again:"),
      QStringLiteral("name, your description, the path and the date it was added."),
      QStringLiteral("Click \"Save\" in the toolbar while a medium plays to add it."),
      QStringLiteral("Double-click an entry to play it; click its description to edit it."),
      QStringLiteral("Right-click for the menu: delete one entry or all of them,"),
      QStringLiteral("or sort the list by name or by the date it was added."),
      QString(),
      // 24-30: History
      QStringLiteral("History"),
      QString(),
      QStringLiteral("The History list records every medium you opened, newest last."),
      QStringLiteral("Double-click an entry to play it again."),
      QStringLiteral("Right-click for the menu: delete one entry or clear the list,"),
      QStringLiteral("and sort it by name or by date."),
      QString(),
      // 31-39: Capture/Share
      QStringLiteral("Capture/Share"),
      QString(),
      QStringLiteral("On the Capture / Sent tab, \"Capture\" takes a picture of the video on screen."),
      QStringLiteral("\"Save\" writes it as a JPEG or bitmap file; \"Toggle\" shows it in place of the video."),
      QStringLiteral("\"Send\" sends the picture to another Quillon Media Player on your local network,"),
      QStringLiteral("on a desktop or on a mobile device."),
      QStringLiteral("Pick the user to send to on the Options tab; users nearby are found by themselves."),
      QStringLiteral("\"Send\" in the toolbar sends the whole medium file to that user."),
      QString(),
      // 40-46: Options
      QStringLiteral("Options"),
      QString(),
      QStringLiteral("Click a style in the list to change the look of the program at once."),
      QStringLiteral("\"Local User\" is the name other users on your network see."),
      QStringLiteral("Received files go to the folder shown; double-click it to choose another"),
      QStringLiteral("(by default the Downloads folder in Quillon's start folder). Pick the grid colour below."),
      QString(),
      // 47
      QStringLiteral("Your choices are kept for the next start; \"Save\" keeps the user name and folder."),
  };
  return lines;
}

// Entry i is the title of topic i + 1: History, at index 2, is topic 3. A new topic needs an entry
// here, a range in TopicLines and a higher HelpTopicCount.
const QStringList& HelpContents() {
  static const QStringList contents = {QStringLiteral("Media Player"), QStringLiteral("Favorites"),
                                       QStringLiteral("History"), QStringLiteral("Capture/Share"),
                                       QStringLiteral("Options")};
  return contents;
}

QStringList HelpTopic(int Topic) {
  // This has to come before the lookup: topic 0 would read TopicLines[-1] and topic 6 would read
  // past its end.
  if (Topic < 1 || Topic > HelpTopicCount)
    return {};
  const auto [first, last] = TopicLines[Topic - 1];
  // Both ends belong to the topic, hence the + 1: topic 2 is {15, 23}, so mid(15, 9) copies nine
  // lines, the closing blank one included.
  return HelpLines().mid(first, last - first + 1);
}
