// Playlist files read and written without a player: M3U, M3U8, PLS and
// XSPF with relative, absolute and URL entries, written by each test into a
// folder of its own; bad and hostile lists; the M3U8 writer read back; and
// a selection whose playlists are replaced by their entries.
#include "app/playback/playlist_file.h"
#include "app/playback/selection_playlists.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const TPlaylistEntry& E, std::ostream* Out) {
  *Out << '{' << E.Path.toStdString() << ", \"" << E.Title.toStdString() << "\"}";
}

namespace {

struct TListFolder {
  QTemporaryDir Dir;
  QString Path(const QString& Name) const { return QDir::cleanPath(Dir.path() + QLatin1Char('/') + Name); }
  QString Write(const QString& Name, const QByteArray& Bytes) const {
    QFile f(Path(Name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Bytes);
    return f.fileName();
  }
};

// "$D" in an expected path is the lists' folder, "$P" its parent.
QString Expand(const char* Text, const TListFolder& F) {
  QString s = QString::fromUtf8(Text);
  s.replace(QLatin1String("$D"), QDir::cleanPath(F.Dir.path()));
  s.replace(QLatin1String("$P"), QDir::cleanPath(F.Dir.path() + QStringLiteral("/..")));
  return s;
}

} // namespace

// Each format with the kinds of entries a list holds: relative paths
// resolved against the list's folder, absolute paths and addresses kept,
// "file:" URLs made paths, titles taken; other lists (the list itself
// among them) and addresses the player does not open skipped.
TEST(PlaylistFile, EachFormatGivesItsEntriesResolved) {
  struct TCase {
    const char* Name;
    QByteArray Text;
    std::vector<std::pair<const char*, const char*>> Entries; // path, title
    int Skipped;
  } cases[] = {
      {"list.m3u",
       "#EXTM3U\r\n#EXTINF:123,Artist - Song\r\nmusic/song.mp3\r\n\r\n# a comment\r\n/abs/track.flac\r\n"
       "#EXTINF:-1,Radio\r\nhttp://radio.example/stream\r\nfile:///abs/a%20b.ogg\r\nother.PLS\r\nlist.m3u\r\n"
       "../up.mp3\r\n",
       {{"$D/music/song.mp3", "Artist - Song"},
        {"/abs/track.flac", ""},
        {"http://radio.example/stream", "Radio"},
        {"/abs/a b.ogg", ""},
        {"$P/up.mp3", ""}},
       2},
      // Not UTF-8: Latin-1; UTF-8 when it is.
      {"latin.m3u", "caf\xe9.mp3\n", {{"$D/caf\xc3\xa9.mp3", ""}}, 0},
      {"utf8.m3u", "caf\xc3\xa9.mp3\n", {{"$D/caf\xc3\xa9.mp3", ""}}, 0},
      // UTF-16 after its mark; a name broken in the middle of a pair is none.
      {"utf16.m3u", QByteArray("\xFF\xFEr\0\xE9\0.\0m\0p\0\x33\0\n\0x\0\x00\xD8\n\0", 22),
       {{"$D/r\xc3\xa9.mp3", ""}},
       1},
      // A comma inside an attribute's quotes is not the title's.
      {"attrs.m3u8", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1 tvg-name=\"a,b\" group=\"x\",Caf\xc3\xa9 TV\nvid\xc3\xa9o.mkv\n",
       {{"$D/vid\xc3\xa9o.mkv", "Caf\xc3\xa9 TV"}},
       0},
      // The player's own schemes, network schemes, and what it refuses.
      {"schemes.m3u",
       "rtsp://cam.example/live\nbuffer:http://radio.example/a\nstream:12\npipe:0\ndata:audio/mp3;base64,AAAA\n"
       "https://radio.example/live.m3u8\nhttp://radio.example/more.pls\nfile://otherhost/x.mp3\n",
       {{"rtsp://cam.example/live", ""}, {"buffer:http://radio.example/a", ""}, {"https://radio.example/live.m3u8", ""}},
       5},
      // A name starting with ":" is a file beside the list, not a resource.
      {"colon.m3u", ":/a.mp3\n:/../b.mp3\n", {{"$D/:/a.mp3", ""}, {"$D/b.mp3", ""}}, 0},
      // FileN in the order of N, whatever NumberOfEntries says.
      {"radio.pls",
       "[playlist]\nNumberOfEntries=2\nFile3=rel.mp3\nFile1=http://radio.example:8000/live\nTitle1=Radio One\n"
       "Length1=-1\nfile2=/abs/b.mp3\nTitle2=  B  \nVersion=2\n[other]\nFile4=/not/this.mp3\n",
       {{"http://radio.example:8000/live", "Radio One"}, {"/abs/b.mp3", "B"}, {"$D/rel.mp3", ""}},
       0},
      // The text says which format it is, whatever the name says.
      {"really-pls.m3u", "\n  [Playlist]\r\nFile1=x.mp3\r\n", {{"$D/x.mp3", ""}}, 0},
      {"list.xspf",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">\n"
       "<title>Mine</title><trackList>\n"
       "<track><location>file:///music/a%20b.mp3</location><title>A &amp; B</title></track>\n"
       "<track><title>Only a title</title></track>\n"
       "<track><location>rel/c%20d.ogg</location><location>/second/choice.ogg</location></track>\n"
       "<track><location>https://example.org/d.mp3?x=1&amp;y=2</location></track>\n"
       "<track><location>nested.xspf</location></track>\n"
       "</trackList></playlist>\n",
       {{"/music/a b.mp3", "A & B"}, {"$D/rel/c d.ogg", ""}, {"https://example.org/d.mp3?x=1&y=2", ""}},
       2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TListFolder f;
    const TPlaylist list = ReadPlaylistFile(f.Write(QString::fromUtf8(c.Name), c.Text));
    EXPECT_EQ(list.Error, QString());
    EXPECT_FALSE(list.Stream);
    QList<TPlaylistEntry> expected;
    for (const auto& [path, title] : c.Entries)
      expected.append({Expand(path, f), QString::fromUtf8(title)});
    EXPECT_EQ(list.Entries, expected);
    EXPECT_EQ(list.Skipped, c.Skipped);
    EXPECT_EQ(list.Beyond, 0);
  }
}

// What is detected as a playlist: the four extensions in any case, local
// paths and "file:" URLs; a local HTTP Live Streaming list is a stream the
// player opens itself, and so is every address.
TEST(PlaylistFile, WhatIsAPlaylist) {
  EXPECT_EQ(PlaylistFormatOf("/m/a.M3U"), TPlaylistFormat::M3U);
  EXPECT_EQ(PlaylistFormatOf("rel/a.m3u8"), TPlaylistFormat::M3U8);
  EXPECT_EQ(PlaylistFormatOf("file:///m/radio.Pls"), TPlaylistFormat::PLS);
  EXPECT_EQ(PlaylistFormatOf("/m/a.xspf"), TPlaylistFormat::XSPF);
  for (const char* other : {"/m/a.mp3", "/m.m3u/a", "/m/m3u", "http://radio.example/live.pls",
                            "https://cdn.example/index.m3u8", ""})
    EXPECT_FALSE(IsPlaylistPath(QString::fromUtf8(other))) << other;
  TListFolder f;
  const TPlaylist hls =
      ReadPlaylistFile(f.Write("index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg0.ts\nseg1.ts\n"));
  EXPECT_TRUE(hls.Stream);
  EXPECT_TRUE(hls.Entries.isEmpty());
  EXPECT_EQ(hls.Error, QString());
}

// Lists that give nothing say why (or that they are empty), and hostile
// ones stay within the bounds.
TEST(PlaylistFile, BadAndHostileLists) {
  TListFolder f;
  QDir().mkpath(f.Path("folder.m3u"));
  QByteArray huge(MaxPlaylistBytes + 1, '\n');
  QByteArray many;
  for (int i = 0; i < MaxPlaylistEntries + 10; ++i)
    many += "a" + QByteArray::number(i) + ".mp3\n";
  const QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE playlist [<!ENTITY a \"aaaaaaaaaa\">"
                            "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                            "<playlist><trackList><track><location>&b;</location></track></trackList></playlist>";
  struct TCase {
    const char* Name;
    QString Path;
    const char* Error; // a part of it; null: read without error
    int Entries, Beyond, Skipped;
  } cases[] = {
      {"missing", f.Path("missing.m3u"), "does not exist", 0, 0, 0},
      {"a folder", f.Path("folder.m3u"), "not a regular file", 0, 0, 0},
      {"oversized", f.Write("huge.m3u", huge), "larger than 4 MiB", 0, 0, 0},
      {"empty", f.Write("empty.pls", ""), "no [playlist] section", 0, 0, 0},
      {"empty m3u", f.Write("empty.m3u", ""), nullptr, 0, 0, 0},
      {"names itself", f.Write("self.m3u8", "#EXTM3U\nself.m3u8\n" + f.Path("self.m3u8").toUtf8() + "\n"), nullptr,
       0, 0, 2},
      {"malformed XML", f.Write("bad.xspf", "<playlist><trackList><track><location>a.mp3</location></track>"),
       "not an XSPF playlist", 0, 0, 0},
      {"not XSPF", f.Write("page.xspf", "<?xml version=\"1.0\"?><html><body/></html>"), "root element is <html>", 0,
       0, 0},
      {"entities", f.Write("laughs.xspf", laughs), "document type declaration", 0, 0, 0},
      {"too many", f.Write("many.m3u", many), nullptr, MaxPlaylistEntries, 10, 0},
      {"a long line", f.Write("long.m3u", QByteArray(MaxPlaylistLine + 1, 'x') + "\nok.mp3\n"), nullptr, 1, 0, 1},
      {"a huge PLS index", f.Write("index.pls", "[playlist]\nFile99999999999999999999=a.mp3\nFile-1=b.mp3\n"), nullptr,
       0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPlaylist list = ReadPlaylistFile(c.Path);
    if (c.Error)
      EXPECT_TRUE(list.Error.contains(QLatin1String(c.Error))) << list.Error.toStdString();
    else
      EXPECT_EQ(list.Error, QString());
    EXPECT_EQ(list.Entries.size(), c.Entries);
    EXPECT_EQ(list.Beyond, c.Beyond);
    EXPECT_EQ(list.Skipped, c.Skipped);
  }
}

// What the writer makes reads back as the same entries: titles, absolute
// paths, addresses, and a name with a line break (written as a URL); a
// relative path is written absolute.
TEST(PlaylistFile, WrittenM3U8ReadsBack) {
  TListFolder f;
  const QList<TPlaylistEntry> entries = {
      {f.Path("music/caf\xc3\xa9.mp3"), "Caf\xc3\xa9 \xe2\x80\x94 live"},
      {"https://radio.example/live?x=1", "Radio, with a comma"},
      {"/abs/two\nlines.mp3", "A title\nover two lines"},
      {"/abs/spaced.mp3 ", ""},
  };
  const QString out = f.Path("saved.m3u8");
  ASSERT_EQ(WritePlaylistFile(out, entries), QString());
  QFile file(out);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.startsWith("#EXTM3U\n#EXTINF:-1,Caf\xc3\xa9 \xe2\x80\x94 live\n" + f.Path("music").toUtf8() +
                              "/caf\xc3\xa9.mp3\n#EXTINF:-1,Radio, with a comma\nhttps://radio.example/live?x=1\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("\nfile:///abs/two%0Alines.mp3\n")) << text.toStdString();

  QList<TPlaylistEntry> expected = entries;
  expected[2].Title = "A title over two lines";
  const TPlaylist back = ReadPlaylistFile(out);
  EXPECT_EQ(back.Error, QString());
  EXPECT_EQ(back.Entries, expected);

  const TPlaylist relative = ParsePlaylist(M3U8Text({{"rel.mp3", ""}}), TPlaylistFormat::M3U8, "/elsewhere/x.m3u8");
  ASSERT_EQ(relative.Entries.size(), 1);
  EXPECT_EQ(relative.Entries[0].Path, QDir::current().absoluteFilePath("rel.mp3"));

  EXPECT_FALSE(WritePlaylistFile(f.Path("no/such/folder/x.m3u8"), entries).isEmpty());
  EXPECT_FALSE(QFile::exists(f.Path("no/such/folder/x.m3u8")));
}

// A selection with playlists among its files: each list's entries take its
// place; a list that gives nothing is told and leaves no entry; past the
// limit lists are not read.
TEST(PlaylistFile, ASelectionPlaysTheEntriesOfItsLists) {
  TListFolder f;
  const QString list = f.Write("two.m3u", "#EXTINF:-1,First\na.mp4\nb.mp4\nother.xspf\n");
  const QString empty = f.Write("empty.m3u", "#EXTM3U\n");
  const QString missing = f.Path("missing.pls");
  const TExpandedSelection s = ExpandPlaylists({"/m/plain.mp4", list, empty, missing, "http://radio.example/x"});
  EXPECT_EQ(s.Paths, QStringList({"/m/plain.mp4", f.Path("a.mp4"), f.Path("b.mp4"), "http://radio.example/x"}));
  EXPECT_EQ(s.Titles.value(f.Path("a.mp4")), "First");
  EXPECT_EQ(s.Lists, QStringList{list});
  ASSERT_EQ(s.Notes.size(), 3) << s.Notes.join('|').toStdString();
  EXPECT_EQ(s.Notes[0], "1 entry of the playlist " + list + " was skipped: other playlists or addresses of unknown "
                        "kinds.");
  EXPECT_EQ(s.Notes[1], "The playlist " + empty + " is empty.");
  EXPECT_EQ(s.Notes[2], "The playlist " + missing + " could not be read: the file does not exist.");
  EXPECT_EQ(s.LeftOut, 0);

  const TExpandedSelection full = ExpandPlaylists({"/m/1.mp4", "/m/2.mp4", list, "/m/3.mp4"}, 2);
  EXPECT_EQ(full.Paths, QStringList({"/m/1.mp4", "/m/2.mp4"}));
  EXPECT_EQ(full.LeftOut, 2);
  EXPECT_TRUE(full.Lists.isEmpty());
}
