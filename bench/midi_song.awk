# Writes a midicsv-format song: a tempo track and TRACKS tracks of notes,
# controllers, pitch bends and program changes, EVENTS channel events each.
BEGIN {
  srand(SEED + 0);
  print "0, 0, Header, 1, " TRACKS + 1 ", 480";
  print "1, 0, Start_track";
  print "1, 0, Title_t, \"Walk\"";
  print "1, 0, Time_signature, 4, 2, 24, 8";
  print "1, 0, Tempo, 500000";
  print "1, 96000, Tempo, 450000";
  print "1, 192000, End_track";
  for (t = 2; t <= TRACKS + 1; ++t) {
    c = (t - 2) % 16;
    print t ", 0, Start_track";
    print t ", 0, Title_t, \"Track " t "\"";
    print t ", 0, Program_c, " c ", " int(rand() * 128);
    print t ", 0, System_exclusive, 5, 126, 127, 9, 1, 247";
    time = 0; n = 0;
    while (n < EVENTS) {
      time += int(rand() * 60);
      r = rand();
      if (r < 0.7) {
        note = 36 + int(rand() * 48);
        print t ", " time ", Note_on_c, " c ", " note ", " 1 + int(rand() * 126);
        print t ", " time + 1 + int(rand() * 200) ", Note_off_c, " c ", " note ", 0";
        n += 2;
      } else if (r < 0.85) {
        print t ", " time ", Control_c, " c ", " int(rand() * 120) ", " int(rand() * 128); ++n;
      } else if (r < 0.97) {
        print t ", " time ", Pitch_bend_c, " c ", " int(rand() * 16384); ++n;
      } else if (r < 0.99) {
        print t ", " time ", Channel_aftertouch_c, " c ", " int(rand() * 128); ++n;
      } else {
        print t ", " time ", Marker_t, \"m" n "\""; ++n;
      }
    }
    print t ", " time + 1000 ", End_track";
  }
  print "0, 0, End_of_file";
}
