#!/usr/bin/perl
# The register of destructive acts: every raw call in the product's code that
# renames over a name, removes a file, a folder or a tree, truncates or writes
# into a file in place, publishes a file at a name through a library, or
# deletes, renames or puts on a server, outside the units of base/ that exist
# to do so (the primitives, each saying in its header what it may act on).
# Each such call must stand in the register (scripts/destroy-register.txt)
# with the reason it cannot act on a person's item; a call that is not there,
# and an entry whose call is gone, fail the check.
#
# Entries are found by their unit and the call's text (whitespace folded), not
# by line numbers: an edit elsewhere in the unit keeps them. A unit holding the
# same call twice needs two entries.
#
# Product code: base/, platform/, tarvon3/, filesearch/, versioning/, viewer/,
# except the tests/ folders and base/testsupport/, which build only into the
# tests and act on their own temporary fixtures.
#
# Usage: destroy-register-check.pl [--root DIR] [--list FILE]
# Needs perl alone (nothing built), so CI runs it before the build.
use strict;
use warnings;

my $root = '.';
my $list;
while (@ARGV) {
  my $arg = shift @ARGV;
  if ($arg eq '--root') { $root = shift @ARGV; }
  elsif ($arg eq '--list') { $list = shift @ARGV; }
  else { die "usage: $0 [--root DIR] [--list FILE]\n"; }
}
$list //= "$root/scripts/destroy-register.txt";

my @product = qw(base platform tarvon3 filesearch versioning viewer);

# Calls, matched in code outside string literals and comments; the entry's
# text is the call with its balanced arguments.
my @calls = (
  qr/(?<![\w.>])(?:::|std::)?(?:rename|renameat2?)\s*\(/,
  qr/(?<![\w.>])(?:::)?(?:unlink|unlinkat|rmdir|truncate|ftruncate)\s*\(/,
  qr/(?<![\w.>])(?:::|std::)?remove\s*\((?![^()]*\bbegin\s*\()/,
  qr/\b(?:std::)?(?:filesystem|fs)::(?:remove|remove_all|rename|resize_file)\s*\(/,
  qr/\bQFile::(?:remove|rename|moveToTrash)\s*\(/,
  qr/\bQDir::(?:remove|rmdir|rmpath|rename)\s*\(/,
  qr/\.(?:removeRecursively|moveToTrash|rmdir|rmpath|rename)\s*\(/,
  qr/\.remove\s*\(\s*\)/,
  qr/\b(?:zip_close|sqlite3_open(?:_v2)?)\s*\(/,
);
# Words in code outside string literals; the entry's text is the line.
my @words = (
  qr/\bO_TRUNC\b/,
  qr/\bQIODevice::(?:Truncate|WriteOnly|ReadWrite|Append)\b/,
  qr/\bstd::(?:ofstream|fstream)\b/,
  qr/\bQSaveFile\b/,
  qr/\bQImageWriter\b/,
);
# An open for writing without O_EXCL (nor O_TMPFILE) writes into whatever the
# name holds already.
my $open = qr/(?<![\w.>])(?:::)?open(?:at)?\s*\(/;
# So does an fopen in any mode but reading.
my $fopen = qr/(?<![\w.>])(?:::|std::)?fopen\s*\(/;
# Texts a server or a shell acts on, matched inside string literals; the
# entry's text is the line.
# A literal's start is matched for server commands; each line of it for
# shell text.
my @texts = (
  qr/^(?:DELE|RMD|RNFR|RNTO|STOR|STOU|APPE)\b/,                  # FTP, curl --quote
  qr/^(?:rm|rmdir|rename|ren|del|mv|put|reput) (?!table\b)/,     # SFTP, psftp (not SQL)
  qr/^-?-?upload-file\b/,                                      # curl uploads
  qr/^(?:DELETE|PUT|PATCH)$/,                                  # HTTP methods
);
my $shell = qr/(?:^|[ \t;&|(!])((?:rm|mv|rmdir|unlink|truncate)\s+(?=[-"'\$]))/m;

sub files {
  my @out;
  for my $top (@product) {
    my @stack = ("$root/$top");
    while (@stack) {
      my $dir = pop @stack;
      opendir(my $dh, $dir) or next;
      for my $name (sort readdir $dh) {
        next if $name eq '.' || $name eq '..';
        my $path = "$dir/$name";
        my $rel = substr($path, length($root) + 1);
        if (-d $path && !-l $path) {
          push @stack, $path unless $name eq 'tests' || $rel eq 'base/testsupport';
        } elsif ($name =~ /\.(?:cpp|cc|c|h|hpp)$/) {
          push @out, $rel;
        }
      }
      closedir $dh;
    }
  }
  return sort @out;
}

# The text with comments blanked (newlines kept), and a mask: 's' for each
# byte inside a string or character literal, 'c' for code.
sub scan {
  my ($text) = @_;
  my $code = $text;
  my $mask = 'c' x length($text);
  my $n = length($text);
  my $i = 0;
  while ($i < $n) {
    my $c = substr($text, $i, 1);
    my $two = substr($text, $i, 2);
    if ($two eq '//') {
      my $e = index($text, "\n", $i);
      $e = $n if $e < 0;
      substr($code, $i, $e - $i) = ' ' x ($e - $i);
      $i = $e;
    } elsif ($two eq '/*') {
      my $e = index($text, '*/', $i + 2);
      $e = $e < 0 ? $n : $e + 2;
      my $blank = substr($text, $i, $e - $i);
      $blank =~ s/[^\n]/ /g;
      substr($code, $i, $e - $i) = $blank;
      $i = $e;
    } elsif ($c eq 'R' && substr($text, $i + 1, 1) eq '"' && ($i == 0 || substr($text, $i - 1, 1) !~ /\w/)) {
      my $open = index($text, '(', $i + 2);
      my $delim = substr($text, $i + 2, $open - $i - 2);
      my $e = index($text, ")$delim\"", $open);
      $e = $e < 0 ? $n : $e;
      substr($mask, $open + 1, $e - $open - 1) = 's' x ($e - $open - 1);
      $i = $e + length($delim) + 2;
    } elsif ($c eq '"' || ($c eq "'" && ($i == 0 || substr($text, $i - 1, 1) !~ /[0-9A-Fa-f]/))) {
      my $j = $i + 1;
      while ($j < $n) {
        my $d = substr($text, $j, 1);
        if ($d eq '\\') { $j += 2; next; }
        last if $d eq $c || $d eq "\n";
        ++$j;
      }
      substr($mask, $i + 1, $j - $i - 1) = 's' x ($j - $i - 1) if $j > $i + 1;
      $i = $j + 1;
    } else {
      ++$i;
    }
  }
  # An #include names a header, not a call.
  while ($code =~ /^[ \t]*#[ \t]*include\b[^\n]*/mg) {
    substr($code, $-[0], $+[0] - $-[0]) = ' ' x ($+[0] - $-[0]);
    substr($mask, $-[0], $+[0] - $-[0]) = 'c' x ($+[0] - $-[0]);
  }
  return ($code, $mask);
}

sub fold {
  my ($s) = @_;
  $s =~ s/\s+/ /g;
  $s =~ s/^ | $//g;
  return $s;
}

sub line_at {
  my ($code, $pos) = @_;
  my $s = rindex($code, "\n", $pos - 1) + 1;
  my $e = index($code, "\n", $pos);
  $e = length($code) if $e < 0;
  return fold(substr($code, $s, $e - $s));
}

# From pos (the callee's name) to its balanced closing parenthesis.
sub call_at {
  my ($code, $mask, $pos) = @_;
  my $depth = 0;
  my $n = length($code);
  for (my $j = $pos; $j < $n; ++$j) {
    next if substr($mask, $j, 1) eq 's';
    my $c = substr($code, $j, 1);
    if ($c eq '(') { ++$depth; }
    elsif ($c eq ')') { return fold(substr($code, $pos, $j + 1 - $pos)) if --$depth == 0; }
    elsif ($c eq ';' && $depth > 0) { last; }
  }
  return line_at($code, $pos);
}

# Every raw call of one unit: [line, text].
sub raw_calls {
  my ($text) = @_;
  my ($code, $mask) = scan($text);
  my $bare = $code;
  while ($mask =~ /s+/g) { substr($bare, $-[0], $+[0] - $-[0]) = ' ' x ($+[0] - $-[0]); }
  my %seen;
  my @found;
  my $add = sub {
    my ($pos, $what) = @_;
    my $line = 1 + (substr($code, 0, $pos) =~ tr/\n//);
    return if $seen{"$line\0$what"}++;
    push @found, [$line, $what];
  };
  for my $re (@calls) {
    while ($bare =~ /$re/g) {
      my $at = $-[0];
      $add->($at, call_at($code, $mask, $at));
    }
  }
  for my $re (@words) {
    while ($bare =~ /$re/g) {
      my $at = $-[0];
      $add->($at, line_at($code, $at));
    }
  }
  while ($bare =~ /$fopen/g) {
    my $at = $-[0];
    my $call = call_at($code, $mask, $at);
    $add->($at, $call) unless $call =~ /"rb?e?"\s*\)$/;
  }
  while ($bare =~ /$open/g) {
    my $at = $-[0];
    my $call = call_at($code, $mask, $at);
    $add->($at, $call) if $call =~ /\bO_(?:WRONLY|RDWR)\b/ && $call !~ /\bO_(?:EXCL|TMPFILE)\b/ && $call !~ /\bO_TRUNC\b/;
  }
  while ($mask =~ /s+/g) {
    my ($s, $e) = ($-[0], $+[0]);
    my $literal = substr($code, $s, $e - $s);
    for my $re (@texts) {
      $add->($s, line_at($code, $s)) if $literal =~ /$re/;
    }
    while ($literal =~ /$shell/g) {
      my $at = $s + $-[1];
      $add->($at, line_at($code, $at));
    }
  }
  return sort { $a->[0] <=> $b->[0] } @found;
}

open(my $lh, '<', $list) or die "destroy register: cannot read $list: $!\n";
my (%primitive, %allowed, %classes, @problems);
while (my $raw = <$lh>) {
  chomp $raw;
  next if $raw =~ /^\s*(#|$)/;
  if ($raw =~ /^primitive\s+(\S+)\s*\|\s*(.+)$/) {
    push @problems, "$list:$.: the primitive $1 is not there" unless -f "$root/$1";
    $primitive{$1} = 1;
    next;
  }
  my ($file, $rest) = split /\s\|\s/, $raw, 2;
  my $cut = defined $rest ? rindex($rest, ' | ') : -1;
  if ($cut < 0) {
    push @problems, "$list:$.: not \"unit | call | reason\": $raw";
    next;
  }
  my ($call, $why) = (fold(substr($rest, 0, $cut)), fold(substr($rest, $cut + 3)));
  if ($why !~ /^(made|free|checked|marked|inert|agreed|pending): \S+ \S+ \S+/) {
    push @problems, "$list:$.: the reason must give its class and say why the call cannot act on a person's item: $raw";
    next;
  }
  ++$classes{$1};
  push @{$allowed{"$file\0$call"}}, $.;
}
close $lh;

my ($count, $units) = (0, 0);
my %found;
for my $file (files()) {
  next if $primitive{$file};
  open(my $fh, '<', "$root/$file") or die "destroy register: cannot read $file: $!\n";
  local $/;
  my $text = <$fh>;
  close $fh;
  my @here = raw_calls($text);
  ++$units if @here;
  for my $hit (@here) {
    ++$count;
    push @{$found{"$file\0$hit->[1]"}}, $hit->[0];
  }
}
for my $key (sort keys %found) {
  my ($file, $call) = split /\0/, $key;
  my @lines = @{$found{$key}};
  my $listed = $allowed{$key} ? scalar @{$allowed{$key}} : 0;
  next if @lines <= $listed;
  push @problems, "$file:$lines[$_]: raw call not in the register: $call" for $listed .. $#lines;
}
for my $key (sort keys %allowed) {
  my ($file, $call) = split /\0/, $key;
  my $there = $found{$key} ? scalar @{$found{$key}} : 0;
  my @lines = @{$allowed{$key}};
  next if @lines <= $there;
  push @problems, "$list:$lines[$_]: stale entry, the call is not in $file (any more): $call" for $there .. $#lines;
}
if (@problems) {
  print STDERR "$_\n" for @problems;
  print STDERR "destroy register: " . scalar(@problems) . " problem(s). Route the call through a primitive of base/ "
    . "(see scripts/destroy-register.txt), or add an entry saying why it cannot act on a person's item.\n";
  exit 1;
}
my $by = join(', ', map { "$classes{$_} $_" } grep { $classes{$_} } qw(made free checked marked inert agreed pending));
print "destroy register: $count raw call(s) in $units unit(s) outside " . scalar(keys %primitive)
  . " primitives, all registered ($by).\n";
exit 0;
