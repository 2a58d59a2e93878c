#!/usr/bin/perl
# No include circles: no header of the project reaches itself again through
# the project's own quoted includes. A circle builds only by the luck of
# #pragma once and the order of inclusion, and its members can never be
# understood (nor compiled) alone.
#
# A quoted include is resolved as the compiler resolves it here: beside the
# including file, then from the source root, then from viewer/ (the viewer's
# own include folder); one that names no file of the tree (a generated or a
# system header) is left out. Every source and header below the root is read,
# tests and benchmarks among them; build folders and hidden ones are not.
#
# With --units a header and the unit of the same name (X.h and X.cpp) count
# as one node, so a circle of units (X.cpp includes Y.h and Y.cpp includes
# X.h) is named too; it is reported, not failed, as it builds whole.
#
# Usage: include-cycle-check.pl [--root DIR] [--units]
# Needs perl alone (nothing built), so CI runs it before the build.
use strict;
use warnings;
no warnings 'recursion';
use File::Find;
use File::Spec;
use Cwd qw(abs_path);

my $root = '.';
my $units = 0;
while (@ARGV) {
  my $arg = shift @ARGV;
  if ($arg eq '--root') { $root = shift @ARGV; }
  elsif ($arg eq '--units') { $units = 1; }
  else { die "usage: $0 [--root DIR] [--units]\n"; }
}
$root = abs_path($root);
my @searched = ('', 'viewer');

# Every source and header, by its path from the root.
my %file;
find({ no_chdir => 1, wanted => sub {
  my $rel = File::Spec->abs2rel($File::Find::name, $root);
  if (-d $File::Find::name) {
    $File::Find::prune = 1 if $rel ne '.' && ($rel =~ m{(?:^|/)\.} || $rel =~ m{^build});
    return;
  }
  $file{$rel} = 1 if $rel =~ /\.(?:h|hpp|hh|inc|ipp|cpp|cc|cxx|c)$/;
}}, $root);

# Folds a/b/../c and a/./c into a/c.
sub tidy {
  my @parts;
  for my $part (split m{/}, shift) {
    next if $part eq '.' || $part eq '';
    if ($part eq '..') { return undef unless @parts; pop @parts; next; }
    push @parts, $part;
  }
  return join '/', @parts;
}

sub node_of {
  my $path = shift;
  return $path unless $units;
  (my $stem = $path) =~ s/\.[^.\/]+$//;
  return $stem;
}

# The edges: each file to what its quoted includes name.
my %edges;
my %where;    # "from\tto" => "file:line" of the first include making the edge
for my $rel (sort keys %file) {
  open(my $in, '<', "$root/$rel") or die "$rel: $!\n";
  (my $dir = $rel) =~ s{/?[^/]*$}{};
  my $in_comment = 0;
  while (my $line = <$in>) {
    if ($in_comment) {
      next unless $line =~ s{^.*?\*/}{};
      $in_comment = 0;
    }
    $line =~ s{/\*.*?\*/}{}g;
    if ($line =~ s{/\*.*$}{}) { $in_comment = 1; }
    next unless $line =~ /^\s*#\s*include\s*"([^"]+)"/;
    my $name = $1;
    my $target;
    for my $base ($dir, @searched) {
      my $candidate = tidy($base eq '' ? $name : "$base/$name");
      if (defined $candidate && $file{$candidate}) { $target = $candidate; last; }
    }
    next unless defined $target;
    my ($from, $to) = (node_of($rel), node_of($target));
    next if $units && $from eq $to;
    $edges{$from}{$to} = 1;
    $where{"$from\t$to"} //= "$rel:$.";
  }
  close $in;
}

# Tarjan's strongly connected components; a component of more than one node,
# or a node including itself, is a circle.
my (%index, %low, %on_stack, @stack, @circles);
my $next = 0;
sub visit {
  my $v = shift;
  $index{$v} = $low{$v} = $next++;
  push @stack, $v;
  $on_stack{$v} = 1;
  for my $w (sort keys %{ $edges{$v} // {} }) {
    if (!exists $index{$w}) {
      visit($w);
      $low{$v} = $low{$w} if $low{$w} < $low{$v};
    } elsif ($on_stack{$w}) {
      $low{$v} = $index{$w} if $index{$w} < $low{$v};
    }
  }
  return unless $low{$v} == $index{$v};
  my @component;
  while (1) {
    my $w = pop @stack;
    delete $on_stack{$w};
    push @component, $w;
    last if $w eq $v;
  }
  push @circles, [sort @component] if @component > 1 || $edges{$v}{$v};
}
my %nodes = map { (node_of($_) => 1) } keys %file;
for my $v (sort keys %nodes) { visit($v) unless exists $index{$v}; }

# One shortest way round a component, from its first member back to it.
sub one_circle {
  my @members = @{ shift() };
  my %in = map { ($_ => 1) } @members;
  my $start = $members[0];
  my %came;
  my @queue = ($start);
  while (@queue) {
    my $v = shift @queue;
    for my $w (sort keys %{ $edges{$v} // {} }) {
      next unless $in{$w};
      if ($w eq $start) {
        my @way = ($v);
        unshift @way, $came{$way[0]} while $way[0] ne $start;
        return (@way, $start);
      }
      next if exists $came{$w};
      $came{$w} = $v;
      push @queue, $w;
    }
  }
  return ($start);
}

for my $circle (@circles) {
  my @way = one_circle($circle);
  print STDERR ($units ? "Units in a circle" : "Include circle"), " (", scalar(@$circle), " members): ",
    join(' -> ', @way), "\n";
  for my $i (0 .. $#way - 1) { print STDERR "  ", $where{"$way[$i]\t$way[$i + 1]"}, "\n"; }
}
if ($units) {
  printf "include-cycle-check: %d circle(s) of units among %d units\n", scalar @circles, scalar keys %nodes;
  exit 0;
}
if (@circles) {
  printf STDERR "include-cycle-check: %d include circle(s) among %d files\n", scalar @circles, scalar keys %file;
  exit 1;
}
printf "include-cycle-check: no include circle among %d files\n", scalar keys %file;
