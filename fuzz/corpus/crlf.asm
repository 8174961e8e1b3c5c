;@+ 00000 A9

at 0 A9
;loneCR
