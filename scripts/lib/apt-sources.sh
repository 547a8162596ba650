#!/usr/bin/env bash
# The machine's apt sources, read in both of Debian 12's layouts. Sourced,
# never run:
#
#   $apt_dir/sources.list                    one-line entries,
#       "deb [OPTION=VALUE ...] URI SUITE COMPONENT..." (a debootstrap system)
#   $apt_dir/sources.list.d/debian.sources   deb822 stanzas, "Types: deb",
#       "URIs: URI", "Suites: SUITE...", ... (the official container image)
#
# apt_dir is /etc/apt unless the caller set it first.

apt_dir=${apt_dir:-/etc/apt}

# Prints the binary ("deb") entries of the apt sources as deb822 stanzas,
# each followed by an empty line, in the order apt reads them: each "deb"
# line of sources.list as a stanza of its own, its options as fields
# (arch=a,b as "Architectures: a b", signed-by=FILE as "Signed-By: FILE",
# ...), then the stanzas of debian.sources whose Types include deb, as
# written (comments and all). Prints nothing when neither file holds one.
apt_binary_stanzas() {
    local list=$apt_dir/sources.list sources=$apt_dir/sources.list.d/debian.sources
    if [ -f "$list" ]; then
        awk 'function field(option,    name, value) {
                 name = substr(option, 1, index(option, "=") - 1)
                 value = substr(option, index(option, "=") + 1)
                 gsub(",", " ", value)
                 if (name == "arch") name = "Architectures"
                 else if (name == "lang") name = "Languages"
                 else if (name == "target") name = "Targets"
                 else if (name == "signed-by") name = "Signed-By"
                 else name = toupper(substr(name, 1, 1)) substr(name, 2)
                 return name ": " value
             }
             {
                 sub(/#.*/, "")
                 if ($1 != "deb") next
                 line = $0
                 sub(/^[[:space:]]*deb[[:space:]]+/, "", line)
                 options = ""
                 if (substr(line, 1, 1) == "[") {
                     options = substr(line, 2, index(line, "]") - 2)
                     line = substr(line, index(line, "]") + 1)
                 }
                 n = split(line, word, /[[:space:]]+/)
                 first = (word[1] == "") ? 2 : 1
                 if (n < first + 1) next
                 print "Types: deb"
                 print "URIs: " word[first]
                 print "Suites: " word[first + 1]
                 components = ""
                 for (i = first + 2; i <= n; i++)
                     if (word[i] != "") components = components (components == "" ? "" : " ") word[i]
                 if (components != "") print "Components: " components
                 count = split(options, option, /[[:space:]]+/)
                 for (i = 1; i <= count; i++)
                     if (index(option[i], "=") > 1) print field(option[i])
                 print ""
             }' "$list"
    fi
    if [ -f "$sources" ]; then
        awk 'BEGIN { RS = ""; FS = "\n" }
             {
                 for (i = 1; i <= NF; i++) {
                     if (tolower($i) ~ /^types:/ && (" " substr($i, 7) " ") ~ /[[:space:]]deb[[:space:]]/) {
                         print $0 "\n"
                         next
                     }
                 }
             }' "$sources"
    fi
}

# Prints the URI of the first binary entry of the apt sources that serves
# SUITE (bookworm, for example) and is not switched off ("Enabled: no"), or
# nothing when none does.
apt_mirror() {  # SUITE
    apt_binary_stanzas | awk -v suite="$1" '
        BEGIN { RS = ""; FS = "\n" }
        {
            uris = ""; suites = ""; enabled = "yes"
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^[#[:space:]]/ || index($i, ":") == 0) continue
                name = tolower(substr($i, 1, index($i, ":") - 1))
                value = substr($i, index($i, ":") + 1)
                if (name == "uris") uris = value
                else if (name == "suites") suites = value
                else if (name == "enabled") enabled = tolower(value)
            }
            gsub(/[[:space:]]/, "", enabled)
            if (enabled == "no" || (" " suites " ") !~ ("[[:space:]]" suite "[[:space:]]")) next
            split(uris, uri, /[[:space:]]+/)
            print (uri[1] != "") ? uri[1] : uri[2]
            exit
        }'
}
