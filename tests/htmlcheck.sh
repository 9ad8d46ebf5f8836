#!/usr/bin/env bash
# Well-formedness of every HTML listing kept as a golden file:
#   htmlcheck.sh DIR   checks each *.htm and *.html under DIR (all of them, so that goldens added
#                      later are covered) and fails with the file and the message of every fault.
# Two checks: what `xmllint --html` reports (it exits 0 even after errors, so its messages decide),
# and a strict tag walk that the lenient HTML parser lets pass: every element opened is closed by
# its own end tag in order, no table inside a heading, cells only inside rows, rows only inside
# tables, and no bare "<" or "&" in text.
set -uo pipefail
dir=${1:?usage: htmlcheck.sh DIR}
command -v xmllint >/dev/null || { echo "xmllint is missing (package libxml2-utils)"; exit 2; }

mapfile -d '' files < <(find "$dir" -type f \( -iname '*.htm' -o -iname '*.html' \) -print0 | sort -z)
if [ ${#files[@]} -eq 0 ]; then
  echo "no HTML files under $dir"
  exit 1
fi

bad=0
for f in "${files[@]}"; do
  msg=$(xmllint --html --noout "$f" 2>&1)
  if [ -n "$msg" ]; then
    echo "== $f (xmllint)"
    echo "$msg"
    bad=1
  fi
  msg=$(perl -e '
    use strict;
    my %void = map { $_ => 1 } qw(br hr meta img input link);
    # A listing starts the document and may stop before its end (a failed run, or a golden of
    # only its opening), so html and body may be left open; nothing else may.
    my %mayopen = map { $_ => 1 } qw(html body);
    local $/; my $s = <STDIN>;
    my @stack; my @err;
    my $line = 1;
    while ($s =~ /\G(.*?)(<(!--.*?--|![^>]*|\/?)([A-Za-z][A-Za-z0-9]*)?([^<>]*)>|\z)/gs) {
      my ($text, $tag, $bang, $name, $rest) = ($1, $2, $3, $4, $5);
      if ($text =~ /(<|&(?![A-Za-z]+;|#[0-9]+;))/) {
        my $c = $1; my $at = $line + (() = substr($text, 0, $-[0]) =~ /\n/g);
        push @err, "line $at: bare \"$c\" in text";
      }
      $line += () = $text =~ /\n/g;
      last if $tag eq "";
      my $here = $line;
      $line += () = $tag =~ /\n/g;
      next if $bang =~ /^!/;
      if (!defined $name) { push @err, "line $here: \"<\" not followed by a tag name"; next; }
      $name = lc $name;
      if ($bang eq "/") {
        if (!@stack) { push @err, "line $here: </$name> closes nothing"; next; }
        if ($stack[-1] ne $name) {
          push @err, "line $here: </$name> where <$stack[-1]> is open";
          # Recover at the matching element when there is one, so one fault is told once.
          my ($i) = grep { $stack[$_] eq $name } reverse 0..$#stack;
          splice(@stack, $i) if defined $i;
          next;
        }
        pop @stack;
        next;
      }
      next if $void{$name} || $rest =~ /\/$/;
      my $in = @stack ? $stack[-1] : "";
      push @err, "line $here: <table> inside <$_>" for grep { $name eq "table" && /^h[1-6]$/ } @stack;
      push @err, "line $here: <td> outside a row" if $name eq "td" && $in ne "tr";
      push @err, "line $here: <tr> outside a table" if $name eq "tr" && $in !~ /^(table|tbody)$/;
      push @err, "line $here: <$name> inside <$in>" if $name !~ /^(td|tr|tbody)$/ && $in =~ /^(table|tbody|tr)$/;
      push @stack, $name;
    }
    my @open = grep { !$mayopen{$_} } @stack;
    push @err, "end of file: <" . join("> <", @open) . "> left open" if @open;
    print "$_\n" for @err;
  ' < "$f")
  if [ -n "$msg" ]; then
    echo "== $f (tags)"
    echo "$msg" | head -20
    bad=1
  fi
done
if [ $bad -ne 0 ]; then
  echo "HTML faults found"
  exit 1
fi
echo "${#files[@]} HTML files are well-formed"
